// Records of the API to and from their protocol messages.
#pragma once

#include "daemon/scm/service_record.h"
#include "proto/ntsys.pb.h"

namespace ntsys::daemon {

void fill_status(proto::ScmStatus& out, const SERVICE_STATUS& status);
SERVICE_STATUS status_from(const proto::ScmStatus& status);
void fill_config(proto::ScmConfig& out, const ServiceConfig& config);
ServiceConfig config_from(const proto::ScmConfig& config);
// level: SERVICE_CONFIG_FAILURE_ACTIONS or NTSYS_SERVICE_CONFIG_PROGRAM (scm_config2.cpp).
void fill_config2(proto::ScmConfig2& out, const ServiceConfig& config, DWORD level);

} // namespace ntsys::daemon
