// A fresh instance with Inkwell registered through regsvr, COM initialised, and a reader for the
// Application log.
#pragma once

#include "Inkwell.h"
#include "inkwell_test_values.h"
#include "testing/test_instance.h"

#include <ntsys/eventlog.h>

#include <gtest/gtest.h>

#include <cstring>

// One entry as ReadEventLogA gives it back.
struct LoggedEntry {
    // The order of these members matters: application_log() fills them by position.
    std::string source;
    DWORD id = 0;
    WORD type = 0;
    WORD category = 0;
    std::vector<std::string> strings;
    std::string data;
};

// The Application log's entries, oldest first.
inline std::vector<LoggedEntry> application_log() {
    std::vector<LoggedEntry> entries;
    HANDLE log = OpenEventLogA(nullptr, "Application");
    // An EXPECT with a separate return, because the framework's ASSERT macros cannot be used in a
    // function that returns a value.
    EXPECT_NE(log, nullptr);
    if (!log)
        return entries;
    std::vector<char> buffer(256 * 1024);
    DWORD read = 0, needed = 0;
    // Each call goes on where the last one stopped and fills the buffer with as many whole records
    // as fit; the loop ends when a call returns FALSE, as it does at the end of the log.
    while (ReadEventLogA(log, EVENTLOG_SEQUENTIAL_READ | EVENTLOG_FORWARDS_READ, 0, buffer.data(),
                         static_cast<DWORD>(buffer.size()), &read, &needed)) {
        for (DWORD offset = 0; offset + sizeof(EVENTLOGRECORD) <= read;) {
            EVENTLOGRECORD record;
            // Copied out instead of being read through a cast pointer, since the bytes sit in a
            // plain char buffer.
            std::memcpy(&record, buffer.data() + offset, sizeof record);
            const char* base = buffer.data() + offset;
            // The source name follows the fixed part of the record directly and ends with a zero.
            LoggedEntry entry{base + sizeof(EVENTLOGRECORD),
                              record.EventID,
                              record.EventType,
                              record.EventCategory,
                              {},
                              {}};
            // The strings lie back to back, each ended by a zero, so the step is the length plus
            // 1. StringOffset and DataOffset count from the start of this record and not of the
            // buffer.
            const char* text = base + record.StringOffset;
            for (WORD i = 0; i < record.NumStrings; ++i) {
                entry.strings.emplace_back(text);
                text += entry.strings.back().size() + 1;
            }
            entry.data.assign(base + record.DataOffset, record.DataLength);
            entries.push_back(std::move(entry));
            offset += record.Length;
        }
    }
    CloseEventLog(log);
    return entries;
}

// The newest entry of the source; fails the test when there is none.
inline LoggedEntry last_entry_of(const std::string& source) {
    auto entries = application_log();
    // Searched from the back, as the entries run from oldest to newest.
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
        if (it->source == source)
            return *it;
    }
    ADD_FAILURE() << "no entry of " << source;
    return {};
}

// Registration runs in a separate program, so the tests find the classes only through what it
// stored in the instance.
class InkwellTest : public ::testing::Test {
  protected:
    void SetUp() override {
        auto registered =
            ntsys::testing::run_program(ntsys::testing::program_path("regsvr"), {INKWELL_LIBRARY});
        ASSERT_EQ(registered.exit_code, 0) << registered.errors;
        // S_OK and not S_FALSE: COM must not be initialised yet on this thread, so each test's
        // TearDown has to undo it.
        ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
    }
    void TearDown() override { CoUninitialize(); }

    // The pointer must be released before TearDown ends COM, which holds for locals of a test
    // body.
    template <typename T> ntsys::ComPtr<T> create(REFCLSID clsid, REFIID iid) {
        ntsys::ComPtr<T> object;
        EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, iid, object.put_void()), S_OK);
        return object;
    }

    // As a member it is up before SetUp runs regsvr and goes away after TearDown.
    ntsys::testing::TestInstance m_instance; // The daemon holding the registration and the log.
};
