// ntsys's own: the texts that describe the entries of a log, as the computer that keeps the log
// has them. A viewer of another computer's log needs that computer's registrations and message
// files, which it cannot read from here; that computer's daemon reads them and sends the texts.
#pragma once

#include <ntsys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace ntsys {

struct EventMessageTexts {
    std::vector<std::string> files;      // The source's message files registered there, expanded.
    bool file_read = false;              // At least one of them could be read there.
    std::optional<std::string> message;  // The event's message: escapes expanded, inserts left.
    std::optional<std::string> category; // The category's message, the same way; none for category 0.
};

// For a log handle from OpenEventLogA: ERROR_SUCCESS with the texts, or the error of the call.
DWORD get_event_message_texts(HANDLE event_log, const std::string& source, DWORD event_id, WORD category,
                              EventMessageTexts& texts);

} // namespace ntsys
