// AppEventLog against a stand-in for the event log functions, which records what it is given and
// fails where a test asks it to.
#include "AppEventLog.h"
#include "inkwell_test_values.h"

#include <ntsys/com_ptr.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using ntsys::Bstr;

namespace {

// Holds copies of the strings and data, so a test can look at them after WriteEventLog has
// returned and its buffers are gone.
struct Report {
    WORD type = 0;
    WORD category = 0;
    DWORD id = 0;
    std::vector<std::string> strings;
    DWORD data_size = 0;
    std::string data;
};

// What the stand-in saw and how it answers; reset by each test's fixture.
struct StandIn {
    DWORD register_error = 0;   // Non-zero: RegisterEventSourceA fails with it.
    DWORD report_error = 0;     // Non-zero: ReportEventA fails with it.
    DWORD deregister_error = 0; // Non-zero: DeregisterEventSource fails with it.
    DWORD last_error = 0;
    // Up by one in fake_register and down by one in fake_deregister, so 0 after a write means the
    // handle was given back.
    int open_handles = 0;
    std::string server;
    std::string source;
    std::vector<Report> reports;
} g_stand_in;

// A null name is stored as empty text, so a test that sees "" cannot tell the two apart.
HANDLE fake_register(LPCSTR server, LPCSTR source) {
    g_stand_in.server = server ? server : "";
    g_stand_in.source = source ? source : "";
    if (g_stand_in.register_error) {
        g_stand_in.last_error = g_stand_in.register_error;
        return nullptr;
    }
    ++g_stand_in.open_handles;
    return &g_stand_in;
}

BOOL fake_report(HANDLE, WORD type, WORD category, DWORD id, PSID, WORD count, DWORD size, LPCSTR* strings,
                 LPVOID data) {
    // A failing report returns before anything is stored, so reports holds just the entries that
    // would have reached the log.
    if (g_stand_in.report_error) {
        g_stand_in.last_error = g_stand_in.report_error;
        return FALSE;
    }
    Report report{type, category, id, {}, size, {}};
    for (WORD i = 0; i < count; ++i)
        report.strings.emplace_back(strings[i]);
    // The size is given explicitly, so zero bytes in the data survive; without data the text stays
    // empty.
    if (data)
        report.data.assign(static_cast<const char*>(data), size);
    g_stand_in.reports.push_back(report);
    return TRUE;
}

BOOL fake_deregister(HANDLE) {
    // Counted before the error is looked at: a failed deregistration still counts as an attempt to
    // give the handle back, which is why that failure case also expects 0 open handles.
    --g_stand_in.open_handles;
    if (g_stand_in.deregister_error) {
        g_stand_in.last_error = g_stand_in.deregister_error;
        return FALSE;
    }
    return TRUE;
}

DWORD fake_last_error() {
    return g_stand_in.last_error;
}

// The functions are matched to the members of EventLogCalls by position, so they must keep the
// order of that structure.
const EventLogCalls stand_in_calls = {fake_register, fake_report, fake_deregister, fake_last_error};

class AppEventLogTest : public ::testing::Test {
  protected:
    void SetUp() override { g_stand_in = StandIn{}; }

    // Writes one entry with defaults that suit most tests. The result starts at 1, which is
    // neither INKWELL_TRUE nor INKWELL_FALSE, so a call that never sets it is noticed.
    LONG write(const char16_t* server = u"", const char16_t* source = u"Pendulum2", LONG type = 4,
               LONG id = 0x40000002) {
        Bstr server_name(server), app_name(source);
        LONG result = 1;
        EXPECT_EQ(
            m_log->WriteEventLog(server_name.by_reference(), app_name.by_reference(), &type, &id, &result),
            S_OK);
        return result;
    }
    // Destroys the array before returning, so a later write() can only send texts that the object
    // copied for itself during EventText.
    LONG event_text(std::vector<std::u16string> texts, LONG lower = 0) {
        SAFEARRAY* array = text_array(texts, lower);
        LONG result = 1;
        EXPECT_EQ(m_log->EventText(&array, &result), S_OK);
        SafeArrayDestroy(array);
        return result;
    }
    // Reads the three failure properties into one value. They outlast a later successful write, so
    // a test can call this at any point after the failure.
    Failure failure() {
        Failure seen;
        Bstr source, description;
        m_log->get_LastEventErrNum(&seen.number);
        m_log->get_LastEventErrSource(source.put());
        m_log->get_LastEventErrDescription(description.put());
        seen.source = source.str();
        seen.description = description.str();
        return seen;
    }

    // Must stay declared before m_log: members are destroyed in reverse order, and the object
    // refers to this module for its count.
    ntsys::ServerModule m_module; // Counts the object under test.
    ntsys::ComPtr<_AppEventLog> m_log =
        ntsys::ComPtr<_AppEventLog>::adopt(new AppEventLog(m_module, stand_in_calls));
};

} // namespace

// The number of strings passed to the log comes from the last EventText call and not from what the
// slots hold, so without such a call it is 0.
TEST_F(AppEventLogTest, AnEntryBeforeEventTextCarriesNoStrings) {
    EXPECT_EQ(write(), INKWELL_TRUE);
    ASSERT_EQ(g_stand_in.reports.size(), 1u);
    EXPECT_TRUE(g_stand_in.reports[0].strings.empty()) << "slot 1 holds a string, but the count is 0";
    EXPECT_EQ(g_stand_in.reports[0].data_size, 0u);
    EXPECT_EQ(g_stand_in.server, "") << "an empty name means the local computer";
    EXPECT_EQ(g_stand_in.open_handles, 0) << "no handle outlives the call";
}

// Values wider than the log's 16-bit fields are cut: category 0x10003 arrives as 3 and type
// 0x10001 as 1. The identifier goes through a signed LONG and must come back with the same bits.
// The data is 15 bytes, one for each character, with no final zero counted.
TEST_F(AppEventLogTest, EntryCarriesStringsCategoryTypeIdAndRawData) {
    EXPECT_EQ(event_text({u"one", u"two", u"three"}), INKWELL_TRUE);
    Bstr data(u"Error Number: 5");
    LONG category = 0x10003;
    m_log->put_EventDataBuffer(data.by_reference());
    m_log->put_EventCategory(&category);
    EXPECT_EQ(write(u"", u"Pendulum2", 0x10001, 0xC0000001), INKWELL_TRUE);
    ASSERT_EQ(g_stand_in.reports.size(), 1u);
    const Report& report = g_stand_in.reports[0];
    EXPECT_EQ(report.strings, (std::vector<std::string>{"one", "two", "three"}));
    EXPECT_EQ(report.type, 1) << "the low 16 bits";
    EXPECT_EQ(report.category, 3) << "the low 16 bits";
    EXPECT_EQ(report.id, 0xC0000001u) << "all 32 bits";
    EXPECT_EQ(report.data_size, 15u);
    EXPECT_EQ(report.data, "Error Number: 5");
    EXPECT_EQ(g_stand_in.source, "Pendulum2");
}

// The count follows the number of elements and not the index values: two texts from lower bound 7
// give 2. A negative lower bound gives 0 even with five texts, and 120 texts stop at the record's
// 99 slots. EventText answers success in all these cases.
TEST_F(AppEventLogTest, EventTextBoundsDecideTheCount) {
    struct Case {
        std::vector<std::u16string> texts;
        LONG lower;
        size_t strings; // Strings in the next entry.
    };
    std::vector<std::u16string> many(120, u"x");
    const Case cases[] = {{{u"only"}, 0, 1},
                          {{}, 0, 0},
                          {{u"a", u"b", u"c", u"d", u"e"}, -1, 0},
                          {many, 0, 99},
                          {{u"a", u"b"}, 7, 2}};
    // All rows use the same object, so each one also checks that the previous count is replaced:
    // the empty array in the second row must bring the 1 of the first down to 0.
    for (const Case& c : cases) {
        EXPECT_EQ(event_text(c.texts, c.lower), INKWELL_TRUE);
        write();
        ASSERT_FALSE(g_stand_in.reports.empty());
        EXPECT_EQ(g_stand_in.reports.back().strings.size(), c.strings)
            << c.texts.size() << " texts from " << c.lower;
    }
}

// The second array overwrites slots 1 to 3 only. The entry must stop after c, without the 4 and 5
// that the first array put in the slots behind it.
TEST_F(AppEventLogTest, ShorterArrayKeepsLaterSlotsButSendsItsOwnCount) {
    event_text({u"1", u"2", u"3", u"4", u"5"});
    event_text({u"a", u"b", u"c"});
    write();
    EXPECT_EQ(g_stand_in.reports.back().strings, (std::vector<std::string>{"a", "b", "c"}));
}

// This failure comes back as the call's own HRESULT and not as a 0 in the result, so the test
// calls EventText directly; the helper expects S_OK. The write afterwards shows that the two texts
// set before still count.
TEST_F(AppEventLogTest, EventTextFailsForAnArrayWithoutStorage) {
    event_text({u"a", u"b"});
    SAFEARRAY* no_storage = SafeArrayCreate(VT_BSTR, 0, nullptr);
    LONG result = 1;
    EXPECT_EQ(m_log->EventText(&no_storage, &result), INKWELL_E_SUBSCRIPT_OUT_OF_RANGE);
    SafeArrayDestroy(no_storage);
    write();
    EXPECT_EQ(g_stand_in.reports.back().strings.size(), 2u) << "the count is unchanged";
}

// One step of WriteEventLog that is made to fail, with what it must leave behind. At most one of
// the three error codes is set in a row, so the number expected points to that step.
struct FailureCase {
    const char* name;
    DWORD register_error, report_error, deregister_error;
    LONG number;
    const char16_t* description_start;
    size_t reports; // Entries that reached the log.
};

// Joins the fixture with the parameter, so these tests have write(), event_text() and failure() as
// well as GetParam().
class WriteFailure : public AppEventLogTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(WriteFailure, LeavesNumberSourceAndDescription) {
    const FailureCase& c = GetParam();
    // Prepared before the failure, so that the end of the test can show the failed write did not
    // use it up.
    event_text({u"kept"});
    g_stand_in.register_error = c.register_error;
    g_stand_in.report_error = c.report_error;
    g_stand_in.deregister_error = c.deregister_error;
    EXPECT_EQ(write(), INKWELL_FALSE);
    Failure seen = failure();
    EXPECT_EQ(seen.number, c.number);
    EXPECT_EQ(seen.source, u"Inkstand.AppEventLog.WriteEventLog");
    EXPECT_EQ(seen.description.substr(0, std::u16string(c.description_start).size()), c.description_start);
    EXPECT_EQ(seen.description, std::u16string(c.description_start) + system_text(g_stand_in.last_error));
    // The check above takes its ending from system_text, whatever that is. Only this one proves
    // that the ending is empty for a code the system does not know.
    if (std::string(c.name) == "code_without_text") {
        EXPECT_EQ(seen.description, c.description_start) << "nothing follows when the system has no text";
    }
    EXPECT_EQ(g_stand_in.reports.size(), c.reports);
    EXPECT_EQ(g_stand_in.open_handles, 0);

    // A later success leaves the failure in place, and the prepared entry is as it was.
    g_stand_in = StandIn{};
    // The reset cleared the three error codes, so this write goes through. Success does not clear
    // the failure properties; a client has to judge a call by its result and not by
    // LastEventErrNum.
    EXPECT_EQ(write(), INKWELL_TRUE);
    EXPECT_EQ(failure().number, c.number);
    EXPECT_EQ(failure().description, seen.description);
    EXPECT_EQ(g_stand_in.reports.back().strings, std::vector<std::string>{"kept"});
}

// The failing deregistration has the same description start as the failing report and differs in
// its number, 0x80040458 against 0x80040459. It also expects one report, because the entry is
// already in the log when the handle is given back.
INSTANTIATE_TEST_SUITE_P(
    Steps, WriteFailure,
    ::testing::Values(FailureCase{"register", ERROR_BAD_NETPATH, 0, 0, static_cast<LONG>(0x80040457u),
                                  u"Could not RegisterEventSource for Pendulum2.  The error was: ", 0},
                      FailureCase{"report", 0, ERROR_INVALID_PARAMETER, 0, static_cast<LONG>(0x80040459u),
                                  u"Could not WRITE to the Application Event Log.The error was: ", 0},
                      FailureCase{"deregister", 0, 0, ERROR_INVALID_HANDLE, static_cast<LONG>(0x80040458u),
                                  u"Could not WRITE to the Application Event Log.The error was: ", 1},
                      FailureCase{"code_without_text", 0x7FFF0001u, 0, 0, static_cast<LONG>(0x80040457u),
                                  u"Could not RegisterEventSource for Pendulum2.  The error was: ", 0}),
    [](const auto& info) { return std::string(info.param.name); });

// The failure properties accept whatever a client puts, even a number the library does not use
// such as -7. Category and data buffer are read without a put and show their starting values, 0
// and empty text.
TEST_F(AppEventLogTest, PropertiesReadBackWhatWasPut) {
    Bstr text(u"mine");
    m_log->put_LastEventErrNum(-7);
    m_log->put_LastEventErrSource(text.get());
    m_log->put_LastEventErrDescription(text.get());
    Failure seen = failure();
    EXPECT_EQ(seen.number, -7);
    EXPECT_EQ(seen.source, u"mine");
    EXPECT_EQ(seen.description, u"mine");
    LONG category = 0;
    EXPECT_EQ(m_log->get_EventCategory(&category), S_OK);
    EXPECT_EQ(category, 0);
    Bstr buffer;
    EXPECT_EQ(m_log->get_EventDataBuffer(buffer.put()), S_OK);
    EXPECT_EQ(buffer.view(), u"");
}
