// Reads the Application log back through the event log API, as a test compares entries.
#pragma once

#include <ntsys/types.h>

#include <string>
#include <vector>

struct EventEntry {
    DWORD record_number = 0;
    DWORD event_id = 0;
    WORD event_type = 0;
    WORD category = 0;
    std::string source;
    std::vector<std::string> strings;
    std::string data;
};

// Every entry of the log, oldest first.
std::vector<EventEntry> read_event_log(const char* log = "Application");

// The entries of the source "Pendulum2" whose first string contains the text.
std::vector<EventEntry> kestrel_entries(const std::string& text);

// Kestrel's insertion string for a report.
std::string kestrel_report(const std::string& source, const std::string& procedure, long number,
                           const std::string& description);
