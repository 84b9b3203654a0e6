// How the viewer prints an entry: one line for lists, every field for show, or JSON lines.
#pragma once

#include "event_description.h"
#include "eventlog/record/event_record.h"

#include <string>

namespace eventvwr {

using event_text::Description;
using ntsys::eventlog::EventRecord;

std::string summary_line(const EventRecord& record, const Description& description);
std::string full_text(const std::string& log, const EventRecord& record, const Description& description);
// One JSON object on one line, with every field.
std::string json_line(const std::string& log, const EventRecord& record, const Description& description);
// Sixteen bytes a line: offset, hex, and the printable characters.
std::string hex_dump(const std::string& data);

} // namespace eventvwr
