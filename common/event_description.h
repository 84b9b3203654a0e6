// An entry's description and category, formatted through its source's message files as the registry
// names them (EventMessageFile and CategoryMessageFile under the log's key for the source). One
// implementation for every program that shows entries: eventvwr and Logbook.
#pragma once

#include "eventlog/record/event_record.h"

#include <ntsys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace event_text {

struct Description {
    enum class Outcome { Formatted, NotRegistered, FileNotFound, MessageNotFound };
    Outcome outcome = Outcome::NotRegistered;
    std::string text;               // The formatted text, or a plain sentence saying why there is none.
    std::vector<std::string> files; // The message files the registry names, expanded.
};

// With a log handle of another computer, far_log, the registrations and files are that computer's,
// whose daemon sends the texts; without one, this computer's.
Description describe(const std::string& log, const ntsys::eventlog::EventRecord& record,
                     HANDLE far_log = nullptr);

// The text of the entry's category from the source's category message file, without its line end;
// none when the category is 0, no file is registered, or the file lacks that message.
std::optional<std::string> category_text(const std::string& log, const ntsys::eventlog::EventRecord& record,
                                         HANDLE far_log = nullptr);

// Puts the entry's strings into a message whose escapes are already expanded: %1 to %99 each with
// an optional !format!.
std::string with_inserts(const std::string& message, const std::vector<std::string>& strings);

} // namespace event_text
