#include "commands.h"

#include "entry_output.h"
#include "log_reader.h"
#include "message_text.h"

#include <ntsys/eventlog.h>
#include <ntsys/kernel.h>

#include <chrono>
#include <cstdio>
#include <thread>

namespace eventvwr {

namespace {

constexpr auto follow_interval = std::chrono::milliseconds(200);

void print(const std::string& log, const EventRecord& record, bool json, bool full) {
    Description description = describe(log, record);
    std::string text = json   ? json_line(log, record, description)
                       : full ? full_text(log, record, description)
                              : summary_line(record, description);
    std::fputs(text.c_str(), stdout);
    if (text.empty() || text.back() != '\n')
        std::fputc('\n', stdout);
    std::fflush(stdout);
}

int fail(const std::string& what, DWORD error) {
    std::fprintf(stderr, "eventvwr: %s: %s\n", what.c_str(), error_text(error).c_str());
    return 1;
}

// Prints what arrives after the record until the time is up; never returns when there is no limit.
int follow(const ListOptions& options, DWORD newest_listed) {
    DWORD error = ERROR_SUCCESS;
    auto reader = LogReader::open(options.server, options.log, error);
    if (!reader)
        return fail("cannot open the " + options.log + " log", error);
    if ((error = reader->set_filter(options.filter)) != ERROR_SUCCESS ||
        (error = reader->position_after(newest_listed)) != ERROR_SUCCESS)
        return fail("cannot follow the " + options.log + " log", error);
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(options.follow_seconds);
    while (options.follow_seconds <= 0 || std::chrono::steady_clock::now() < end) {
        for (const auto& record : reader->read_new(error)) {
            if (options.filter.accepts(record))
                print(options.log, record, options.json, false);
        }
        if (error != ERROR_SUCCESS)
            return fail("cannot read the " + options.log + " log", error);
        std::this_thread::sleep_for(follow_interval);
    }
    return 0;
}

} // namespace

std::string error_text(DWORD error) {
    char text[512] = {};
    DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error,
                                  0, text, sizeof text, nullptr);
    std::string message(text, length);
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r'))
        message.pop_back();
    return "error " + std::to_string(error) + (message.empty() ? "" : ": " + message);
}

int run_list(const ListOptions& options) {
    DWORD error = ERROR_SUCCESS;
    auto reader = LogReader::open(options.server, options.log, error);
    if (!reader)
        return fail("cannot open the " + options.log + " log", error);
    if ((error = reader->set_filter(options.filter)) != ERROR_SUCCESS)
        return fail("cannot read the " + options.log + " log", error);
    long shown = 0;
    DWORD newest = 0;
    error = reader->each_newest_first([&](const EventRecord& record) {
        newest = std::max(newest, record.header.RecordNumber);
        if (options.filter.accepts(record)) {
            print(options.log, record, options.json, false);
            ++shown;
        }
        return options.limit <= 0 || shown < options.limit;
    });
    if (error != ERROR_SUCCESS)
        return fail("cannot read the " + options.log + " log", error);
    return options.follow ? follow(options, newest) : 0;
}

int run_show(const ShowOptions& options) {
    DWORD error = ERROR_SUCCESS;
    auto reader = LogReader::open(options.server, options.log, error);
    if (!reader)
        return fail("cannot open the " + options.log + " log", error);
    auto record = reader->record(options.record, error);
    if (!record)
        return fail("no record " + std::to_string(options.record) + " in the " + options.log + " log", error);
    print(options.log, *record, options.json, true);
    return 0;
}

int run_write(const WriteOptions& options) {
    HANDLE source = RegisterEventSourceA(options.server.empty() ? nullptr : options.server.c_str(),
                                         options.source.c_str());
    if (!source)
        return fail("cannot register the source " + options.source, GetLastError());
    std::vector<LPCSTR> strings;
    for (const auto& text : options.strings)
        strings.push_back(text.c_str());
    BOOL written = ReportEventA(source, options.type, options.category, options.event_id, nullptr,
                                static_cast<WORD>(strings.size()), static_cast<DWORD>(options.data.size()),
                                strings.data(), const_cast<char*>(options.data.data()));
    DWORD error = written ? ERROR_SUCCESS : GetLastError();
    DeregisterEventSource(source);
    return written ? 0 : fail("could not write the entry", error);
}

} // namespace eventvwr
