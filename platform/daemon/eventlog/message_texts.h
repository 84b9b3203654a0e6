// The texts that describe an entry, as this computer has them: the source's message files that its
// registry names, and the event's and the category's message from them, each with its escapes
// expanded and its inserts left for the viewer, which formats them as it does this computer's own.
// A viewer on another computer cannot read this computer's files, so the daemon reads them for it.
#pragma once

#include "daemon/base/caller.h"
#include "proto/ntsys.pb.h"

#include <ntsys/types.h>

#include <string>

namespace ntsys::daemon {

class RegistryService;

struct TextsRequest {
    std::string log;    // The log the source is registered under.
    std::string source; // Valid as a key name.
    DWORD event_id = 0;
    WORD category = 0; // 0 for none.
};

// Reads only files the caller could read itself, and no file past a message file's size.
void find_message_texts(RegistryService& registry, const Caller& caller, const TextsRequest& request,
                        proto::MessageTextsReply& reply);

} // namespace ntsys::daemon
