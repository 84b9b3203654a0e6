// Readers for the records of the box seam (NTSYS_MSGBOX_LOG) and the beep seam (NTSYS_BEEP_LOG).
#pragma once

#include <string>
#include <vector>

namespace ntsys::testing {

struct MessageBoxRecord {
    std::string text;       // The box's text, CR LF and all.
    std::string title;      // The title bar's text.
    unsigned style = 0;     // The uType the box was asked with.
    long pid = 0;           // The process that showed it.
    bool malformed = false; // The line did not parse; text then holds the raw line.
};

struct BeepRecord {
    std::string call;       // "MessageBeep" or "Beep".
    unsigned type = 0;      // MessageBeep's uType.
    unsigned frequency = 0; // Beep's tone in hertz.
    unsigned duration = 0;  // Beep's length in milliseconds.
    long long time_us = 0;  // When it sounded, microseconds since the Unix epoch.
    long pid = 0;           // The process that beeped.
    bool malformed = false; // The line did not parse.
};

// Every record in the file, in the order written; a missing file has none.
std::vector<MessageBoxRecord> read_msgbox_log(const std::string& path);
std::vector<BeepRecord> read_beep_log(const std::string& path);

} // namespace ntsys::testing
