// What every measurement of the event log benchmark shares: the entry written and the result.
#pragma once

#include <string>

namespace bench {

// The entry every writer writes: about what a service host reports.
inline const std::string entry_text =
    "Source: Pendulum2.GenericService.oServiceMain\r\nError Number: 1\r\nError Description: STARTED";
inline const std::string entry_data = "Error Number: 1";

enum class Durability { Crash, Power };

inline const char* durability_name(Durability durability) {
    return durability == Durability::Power ? "strict (synchronous=FULL)" : "default (synchronous=NORMAL)";
}

struct Throughput {
    long entries = 0;
    double seconds = 0;
    double per_second() const { return seconds > 0 ? entries / seconds : 0; }
};

// Entries written through ReportEventA by that many processes, each waiting for every acknowledgement.
Throughput daemon_writers(int writers, long entries_per_writer);
// The same entries inserted straight into an SQLite file with the same settings, in transactions
// of batch entries.
Throughput raw_sqlite(const std::string& path, Durability durability, int batch, long entries);

} // namespace bench
