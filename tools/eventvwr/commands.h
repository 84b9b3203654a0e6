// The viewer's commands: list (and follow), show one entry, write an entry.
#pragma once

#include "entry_filter.h"

#include <string>
#include <vector>

namespace eventvwr {

struct ListOptions {
    std::string server;              // Empty for this computer.
    std::string log = "Application"; // A log, or a source whose log to read.
    EntryFilter filter;
    bool json = false;         // JSON lines instead of text.
    bool follow = false;       // Keep printing new entries as they arrive.
    double follow_seconds = 0; // Stop following after this long; 0 follows until stopped.
    long limit = 0;            // At most this many of the newest entries; 0 for all.
};

struct ShowOptions {
    std::string server;
    std::string log = "Application";
    DWORD record = 0;
    bool json = false;
};

struct WriteOptions {
    std::string server;
    std::string source;
    WORD type = 4;
    WORD category = 0;
    DWORD event_id = 0;
    std::vector<std::string> strings;
    std::string data; // Raw bytes, decoded from hex.
};

// Each returns the tool's exit code and reports failures on standard error.
int run_list(const ListOptions& options);
int run_show(const ShowOptions& options);
int run_write(const WriteOptions& options);

} // namespace eventvwr
