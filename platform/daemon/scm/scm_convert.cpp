/*
 * Translates a service's status and basic configuration between the protocol's messages and the
 * manager's own structures, field by field and without checking the values.
 */
#include "daemon/scm/scm_convert.h"

#include "proto/status_message.h"

namespace ntsys::daemon {

void fill_status(proto::ScmStatus& out, const SERVICE_STATUS& status) {
    scm::fill_status_message(out, status);
}

SERVICE_STATUS status_from(const proto::ScmStatus& status) {
    return scm::status_from_message(status);
}

// Leaves out the failure actions and program settings, which fill_config2 sends. Dependencies are
// appended, so the message should come in with none.
void fill_config(proto::ScmConfig& out, const ServiceConfig& config) {
    out.set_service_type(config.type);
    out.set_start_type(config.start_type);
    out.set_error_control(config.error_control);
    out.set_binary_path(config.binary_path);
    out.set_load_order_group(*config.group);
    out.set_tag(config.tag);
    for (const auto& dependency : *config.dependencies)
        out.add_dependencies(dependency);
    out.set_start_name(config.start_name);
    out.set_display_name(config.display_name);
}

// The failure actions and program settings keep ServiceConfig's initial values, since they are not
// read from this message.
ServiceConfig config_from(const proto::ScmConfig& config) {
    ServiceConfig result;
    result.type = config.service_type();
    result.start_type = config.start_type();
    result.error_control = config.error_control();
    result.binary_path = config.binary_path();
    result.group = config.load_order_group();
    result.tag = config.tag();
    result.dependencies =
        std::vector<std::string>(config.dependencies().begin(), config.dependencies().end());
    result.start_name = config.start_name();
    result.display_name = config.display_name();
    return result;
}

} // namespace ntsys::daemon
