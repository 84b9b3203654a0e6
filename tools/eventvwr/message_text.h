// An entry's description, formatted through its source's message file as the registry names it
// (EventMessageFile under the log's key for the source).
#pragma once

#include "event_record.h"

#include <string>
#include <vector>

namespace eventvwr {

struct Description {
    enum class Outcome { Formatted, NotRegistered, FileNotFound, MessageNotFound };
    Outcome outcome = Outcome::NotRegistered;
    std::string text;               // The formatted text, or a plain sentence saying why there is none.
    std::vector<std::string> files; // The message files the registry names, expanded.
};

Description describe(const std::string& log, const ntsys::eventlog::EventRecord& record);

} // namespace eventvwr
