/*
 * Runs the viewer's commands and turns each outcome into the tool's exit code. The two reading
 * commands open a LogReader first, fetch records through it and hand them to a shared printing
 * step that picks the output form. A listing can flow on into polling with the same reader, so it
 * has to finish and report its highest record number before the read position is moved for
 * polling. Failures pass through one function that writes to standard error and gives Refused.
 */
#include "commands.h"

#include "common/error_text.h"
#include "common/exit_code.h"
#include "common/visible_text.h"
#include "entry_output.h"
#include "event_description.h"
#include "log_reader.h"

#include <ntsys/eventlog.h>
#include <ntsys/kernel.h>

#include <chrono>
#include <cstdio>
#include <thread>

namespace eventvwr {

namespace {

// The pause between two polls; a shorter one shows new entries sooner but asks the log more often.
constexpr auto follow_interval = std::chrono::milliseconds(200);

// json wins over full when both are set, so run_show() can pass full as true and still give JSON.
void print(const LogReader& reader, const EventRecord& record, bool json, bool full) {
    const std::string& log = reader.log();
    Description description = event_text::describe(log, record, reader.far_handle());
    std::string text = json   ? json_line(log, record, description)
                       : full ? full_text(log, record, description)
                              : summary_line(record, description);
    std::fputs(text.c_str(), stdout);
    // full_text() ends its last line itself while summary_line() does not, so a newline is added
    // only where it is missing.
    if (text.empty() || text.back() != '\n')
        std::fputc('\n', stdout);
    // Output to a pipe or a file is buffered, so without the flush a followed entry could stay
    // unseen until the buffer fills.
    std::fflush(stdout);
}

// The error comes in as an argument, so the caller has to fetch it before another call can replace
// it.
int fail(const std::string& what, DWORD error) {
    std::fprintf(stderr, "eventvwr: %s: %s\n", tools::visible(what).c_str(),
                 tools::error_text(error).c_str());
    tools::print_failure_detail(error);
    return tools::Refused;
}

std::optional<LogReader> open_log(const std::string& server, const std::string& name, int& exit_code) {
    DWORD error = ERROR_SUCCESS;
    auto reader = LogReader::open(server, name, error);
    // exit_code is written only on failure, so callers start it at Done and return it only when no
    // reader came back.
    if (!reader)
        exit_code = fail(error == ERROR_FILE_NOT_FOUND ? "there is no log or source named " + name
                                                       : "cannot open the " + name + " log",
                         error);
    return reader;
}

// Prints what arrives after the record until the time is up; never returns when there is no limit.
int follow(LogReader& reader, const ListOptions& options, DWORD newest_listed) {
    DWORD error = reader.position_after(newest_listed);
    if (error != ERROR_SUCCESS)
        return fail("cannot follow the " + reader.log() + " log", error);
    // The end is checked only between rounds. With 0.5 seconds, rounds start at about 0, 200 and
    // 400 ms, and the check at about 600 ms ends the loop. With 0 or less the end is not looked
    // at.
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(options.follow_seconds);
    while (options.follow_seconds <= 0 || std::chrono::steady_clock::now() < end) {
        // read_new() can give records and an error together, so the records are printed before the
        // error is checked.
        for (const auto& record : reader.read_new(error)) {
            if (options.filter.accepts(record))
                print(reader, record, options.json, false);
        }
        if (error != ERROR_SUCCESS)
            return fail("cannot read the " + reader.log() + " log", error);
        std::this_thread::sleep_for(follow_interval);
    }
    return tools::Done;
}

} // namespace

int run_list(const ListOptions& options) {
    int exit_code = tools::Done;
    auto reader = open_log(options.server, options.log, exit_code);
    if (!reader)
        return exit_code;
    // Set before the first read, so that the listing can already skip refused entries; accepts()
    // still tests each record that arrives.
    if (DWORD error = reader->set_filter(options.filter); error != ERROR_SUCCESS)
        return fail("cannot read the " + reader->log() + " log", error);
    // A listing is newest first; one that goes on following is oldest first throughout, so that the
    // entries that arrive later continue it.
    std::vector<EventRecord> held;
    long shown = 0;
    // Stays 0 when no record was visited, which position_after() takes as leaving the position
    // alone.
    DWORD newest = 0;
    DWORD error = reader->each_newest_first([&](const EventRecord& record) {
        // Taken before the filter test, so that a refused record also moves the point where
        // following starts.
        newest = std::max(newest, record.header.RecordNumber);
        if (options.filter.accepts(record)) {
            if (options.follow)
                held.push_back(record);
            else
                print(*reader, record, options.json, false);
            ++shown;
        }
        // Only accepted records count towards the limit. With a limit of 3 and records 9, 8 and 7
        // accepted, the visit stops after 7; when following, they print as 7, 8, 9 and polling
        // starts after 9.
        return options.limit <= 0 || shown < options.limit;
    });
    if (error != ERROR_SUCCESS)
        return fail("cannot read the " + reader->log() + " log", error);
    for (auto it = held.rbegin(); it != held.rend(); ++it)
        print(*reader, *it, options.json, false);
    return options.follow ? follow(*reader, options, newest) : tools::Done;
}

int run_show(const ShowOptions& options) {
    int exit_code = tools::Done;
    auto reader = open_log(options.server, options.log, exit_code);
    if (!reader)
        return exit_code;
    DWORD error = ERROR_SUCCESS;
    auto record = reader->record(options.record, error);
    if (!record)
        return fail("no record " + std::to_string(options.record) + " in the " + reader->log() + " log",
                    error);
    print(*reader, *record, options.json, true);
    return tools::Done;
}

int run_write(const WriteOptions& options) {
    HANDLE source = RegisterEventSourceA(options.server.empty() ? nullptr : options.server.c_str(),
                                         options.source.c_str());
    if (!source)
        return fail("cannot register the source " + options.source, GetLastError());
    // These pointers borrow from options.strings, which has to stay unchanged until ReportEventA
    // returns.
    std::vector<LPCSTR> strings;
    for (const auto& text : options.strings)
        strings.push_back(text.c_str());
    // The null is the user SID, so none is passed. The data goes with its size and may hold zero
    // bytes.
    BOOL written = ReportEventA(source, options.type, options.category, options.event_id, nullptr,
                                static_cast<WORD>(strings.size()), static_cast<DWORD>(options.data.size()),
                                strings.data(), const_cast<char*>(options.data.data()));
    // Fetched before DeregisterEventSource, which could replace the last error.
    DWORD error = written ? ERROR_SUCCESS : GetLastError();
    DeregisterEventSource(source);
    return written ? tools::Done : fail("could not write the entry", error);
}

} // namespace eventvwr
