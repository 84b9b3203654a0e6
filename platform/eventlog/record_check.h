// Whether the records of a read reply are as the daemon lays them out, before any reaches a caller.
#pragma once

#include <string>

namespace ntsys::eventlog {

// Whether a buffer holds at least one record and nothing but whole records as the daemon lays them
// out. A reply is outside input (it may come from another computer), and the caller walks the
// records by their lengths and offsets: every one must stay inside its record, every text must end
// inside it.
bool sound_records(const std::string& records);

} // namespace ntsys::eventlog
