/*
 * Writes entries to the Application log through the AppEventLog object and reads them back from
 * the log. The object is driven in two ways: directly through its interface, and through the
 * automate program, which runs a list of actions on an object named by its ProgID. In both, texts,
 * data and category are set first and WriteEventLog then uses them. The remaining tests look at
 * failures: a computer that cannot be reached, and command lines that automate must refuse.
 */
#include "inkwell_fixture.h"

using ntsys::Bstr;
using ntsys::testing::program_path;
using ntsys::testing::run_program;

TEST_F(InkwellTest, EarlyBoundClientWritesAnEntry) {
    auto log = create<_AppEventLog>(CLSID_AppEventLog, IID__AppEventLog);
    ASSERT_TRUE(log);
    SAFEARRAY* texts = text_array({u"first", u"second"});
    LONG result = 0;
    ASSERT_EQ(log->EventText(&texts, &result), S_OK);
    // The array is gone before the entry is written, yet its texts must appear in it, so the
    // object may not rely on the caller's array.
    SafeArrayDestroy(texts);
    EXPECT_EQ(result, INKWELL_TRUE);
    Bstr data(u"Error Number: 5");
    LONG category = 3;
    log->put_EventDataBuffer(data.by_reference());
    log->put_EventCategory(&category);
    Bstr server(u""), source(u"InkwellEarly");
    // The id goes in as a signed LONG and is compared unsigned below; 0x40000002 fits both.
    LONG type = EVENTLOG_WARNING_TYPE, id = 0x40000002;
    ASSERT_EQ(log->WriteEventLog(server.by_reference(), source.by_reference(), &type, &id, &result), S_OK);
    EXPECT_EQ(result, INKWELL_TRUE);

    // Found by source name, so the tests use different names to keep from reading each other's
    // entries.
    LoggedEntry entry = last_entry_of("InkwellEarly");
    EXPECT_EQ(entry.id, 0x40000002u);
    EXPECT_EQ(entry.type, EVENTLOG_WARNING_TYPE);
    EXPECT_EQ(entry.category, 3);
    EXPECT_EQ(entry.strings, (std::vector<std::string>{"first", "second"}));
    EXPECT_EQ(entry.data, "Error Number: 5");
}

TEST_F(InkwellTest, LateBoundAutomateWritesAnEntry) {
    // One command line, four actions in order on the same object: the bracketed list becomes the
    // array for EventText, and the last call writes what the earlier ones stored.
    auto run =
        run_program(program_path("automate"),
                    {"Inkstand.AppEventLog", "call", "EventText", "[x,y,z]", "put", "EventDataBuffer", "raw",
                     "put", "EventCategory", "7", "call", "WriteEventLog", "''", "InkwellLate", "2", "1000"});
    ASSERT_EQ(run.exit_code, 0) << run.errors;
    EXPECT_NE(run.output.find("WriteEventLog = -1\n"), std::string::npos) << run.output;
    // automate also prints the object's error properties, though no action asked for them.
    EXPECT_NE(run.output.find("LastEventErrNum = 0\n"), std::string::npos) << run.output;
    LoggedEntry entry = last_entry_of("InkwellLate");
    EXPECT_EQ(entry.id, 1000u);
    EXPECT_EQ(entry.type, EVENTLOG_WARNING_TYPE);
    EXPECT_EQ(entry.category, 7);
    EXPECT_EQ(entry.strings, (std::vector<std::string>{"x", "y", "z"}));
    EXPECT_EQ(entry.data, "raw");
}

TEST_F(InkwellTest, UnknownComputerLeavesTheRegisterFailure) {
    auto run = run_program(program_path("automate"), {"Inkstand.AppEventLog", "call", "WriteEventLog",
                                                      "\\\\NO SUCH HOST", "InkwellRemote", "4", "1"});
    // The program succeeds although the write does not: a failed write is an ordinary result of 0,
    // explained by the error properties.
    ASSERT_EQ(run.exit_code, 0) << run.errors;
    EXPECT_NE(run.output.find("WriteEventLog = 0\n"), std::string::npos) << run.output;
    // As an unsigned number this is 0x80040457.
    EXPECT_NE(run.output.find("LastEventErrNum = -2147220393\n"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("LastEventErrSource = Inkstand.AppEventLog.WriteEventLog\n"),
              std::string::npos);
    std::string expected =
        "LastEventErrDescription = Could not RegisterEventSource for InkwellRemote.  The error was: " +
        ntsys::to_utf8(system_text(ERROR_BAD_NETPATH)) + "\n";
    EXPECT_NE(run.output.find(expected), std::string::npos) << run.output;
}

TEST_F(InkwellTest, AutomateReportsUnknownClassesAndMembers) {
    // Exit code 1 stands for a class or member that does not exist, 2 for a command line that
    // cannot be used, such as an unclosed array or too few arguments.
    auto no_class = run_program(program_path("automate"), {"Inkstand.NoSuchClass", "get", "X"});
    EXPECT_EQ(no_class.exit_code, 1);
    auto no_member = run_program(program_path("automate"), {"Inkstand.AppEventLog", "get", "EventID"});
    EXPECT_EQ(no_member.exit_code, 1);
    EXPECT_NE(no_member.errors.find("EventID"), std::string::npos) << no_member.errors;
    EXPECT_NE(no_member.output.find("LastEventErrNum = 0"), std::string::npos) << "the object still reports";
    auto bad_array =
        run_program(program_path("automate"), {"Inkstand.AppEventLog", "call", "EventText", "[a,b"});
    EXPECT_EQ(bad_array.exit_code, 2);
    auto too_few =
        run_program(program_path("automate"), {"Inkstand.AppEventLog", "call", "WriteEventLog", "''"});
    EXPECT_EQ(too_few.exit_code, 2);
    EXPECT_NE(too_few.errors.find("takes 4 argument"), std::string::npos) << too_few.errors;
    auto help = run_program(program_path("automate"), {"--help"});
    EXPECT_EQ(help.exit_code, 0);
    EXPECT_NE(help.output.find("Usage: automate PROGID ACTION..."), std::string::npos);
    EXPECT_EQ(run_program(program_path("automate"), {}).exit_code, 2);
}

TEST_F(InkwellTest, AutomateChecksTheWholeListBeforeTheFirstAction) {
    // Each tail follows a complete and valid WriteEventLog call, so only the tail can be the
    // reason for the refusal.
    struct Case {
        std::vector<std::string> tail; // After a call that would write an entry.
        int exit_code;
        const char* says;
    } cases[] = {
        {{"extra"}, 2, "\"extra\""},
        {{"get"}, 2, "\"get\""},
        {{"put", "EventCategory", "[1,"}, 2, "cannot read"},
        {{"get", "NoSuchMember"}, 1, "NoSuchMember"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> arguments = {
            "Inkstand.AppEventLog", "call", "WriteEventLog", "''", "InkwellChecked", "4", "1"};
        arguments.insert(arguments.end(), c.tail.begin(), c.tail.end());
        auto run = run_program(program_path("automate"), arguments);
        EXPECT_EQ(run.exit_code, c.exit_code) << c.says << ": " << run.errors;
        EXPECT_NE(run.errors.find(c.says), std::string::npos) << run.errors;
        // The result line of the leading call must be missing, which shows that the error was
        // found before any action ran.
        EXPECT_EQ(run.output.find("WriteEventLog ="), std::string::npos) << "nothing ran: " << run.output;
    }
    // One pass after the loop covers the four cases, since they share a source name that the other
    // tests here do not use.
    for (const auto& entry : application_log())
        EXPECT_NE(entry.source, "InkwellChecked") << "no entry was written";
}
