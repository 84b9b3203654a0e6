// The viewer as a user runs it: writing from the shell, listing with filters, showing one entry,
// following new ones, and describing entries through the sources' message files.
#include "eventlog/tests/eventlog_test_support.h"
#include "testing/logged_child.h"
#include "testing/temporary_folder.h"
#include "testing/test_instance.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include <signal.h>
#include <sys/wait.h>

using ntsys::testing::ProgramResult;
using ntsys::testing::TestInstance;

namespace {

// Each test gets a fixture of its own, and with it a fresh instance. That is why the tests can
// name records by number: the first entry a test writes to a log is record 1.
class Viewer : public ::testing::Test {
  protected:
    // `--root` goes in front of the caller's arguments because it is an option of the program
    // itself and must come before the command word. The program runs as a child process, so a test
    // sees only its exit code, output and errors.
    ProgramResult eventvwr(std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), {"--root", m_instance.root()});
        return ntsys::testing::run_program(ntsys::testing::program_path("eventvwr"), arguments);
    }
    // Returns nothing because `ASSERT_EQ` may only be used in a void function. A failed assertion
    // leaves this helper and marks the test failed, but the calling test runs on.
    void write(std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), "write");
        auto result = eventvwr(arguments);
        ASSERT_EQ(result.exit_code, 0) << result.errors;
    }
    // The record numbers in the JSON lines of a listing, in the order printed.
    static std::vector<int> records_of(const std::string& json_lines) {
        std::vector<int> records;
        // The comma after the digits is part of the match. While a followed listing is still being
        // written, a line cut off inside its number, such as `{"record":1` of record 12, is
        // skipped rather than read as record 1.
        std::regex record("^\\{\"record\":([0-9]+),");
        std::smatch match;
        std::istringstream lines(json_lines);
        for (std::string line; std::getline(lines, line);) {
            if (std::regex_search(line, match, record))
                records.push_back(std::stoi(match[1]));
        }
        return records;
    }
    // The value is stored as REG_EXPAND_SZ, so `files` may hold `%NAME%` references as well as
    // several paths separated by semicolons. The source is registered under the Application log
    // only; a test that needs another log sets its key directly.
    void register_message_file(const std::string& source, const std::string& files) {
        ASSERT_EQ(eventlog_test::set_machine_string(std::string(eventlog_test::eventlog_key) +
                                                        "\\Application\\" + source,
                                                    "EventMessageFile", files, REG_EXPAND_SZ),
                  ERROR_SUCCESS);
    }

    // Holds the root folder handed to each run of the program, so what one run writes the next one
    // reads.
    TestInstance m_instance;
};

// The four writes become records 1 to 4 in that order, and each case names the records its filter
// must leave, newest first. `--source ALPHA` must find 3 and 1, since source names are compared
// without regard to case.
TEST_F(Viewer, ListsNewestFirstAndFilters) {
    // The file need not exist here. The registration makes Alpha a known source of the Application
    // log, which the case `--log Alpha` needs: it lists that whole log, not just Alpha's entries.
    register_message_file("Alpha", "/nowhere/Alpha.dll");
    write({"--source", "Alpha", "--type", "error", "--id", "10"});
    // The id is given in hex and later filtered as decimal 32, so both spellings must end up as
    // the same number.
    write({"--source", "Beta", "--type", "warning", "--id", "0x20"});
    write({"--source", "alpha", "--type", "information", "--id", "10"});
    // Type 8 is the number for a success audit. The entry is written by number, filtered as
    // `audit-success` and expected by name in the text listing below.
    write({"--source", "Gamma", "--type", "8", "--id", "11"});
    struct Case {
        std::vector<std::string> filter;
        std::vector<int> records;
    } cases[] = {
        {{}, {4, 3, 2, 1}},
        {{"--source", "ALPHA"}, {3, 1}},
        {{"--type", "warning"}, {2}},
        {{"--type", "audit-success"}, {4}},
        {{"--id", "10"}, {3, 1}},
        {{"--id", "32"}, {2}},
        {{"--limit", "2"}, {4, 3}},
        {{"--since", "@0", "--until", "@1"}, {}},
        {{"--since", "2000-01-01", "--until", "2099-01-01 00:00"}, {4, 3, 2, 1}},
        {{"--log", "Alpha"}, {4, 3, 2, 1}},
        {{"--log", "application"}, {4, 3, 2, 1}},
    };
    // A filter that matches nothing is no error: the case from `@0` to `@1`, the first second of
    // 1970, must print no records and still exit with 0.
    for (const auto& c : cases) {
        std::vector<std::string> arguments = {"list", "--json"};
        arguments.insert(arguments.end(), c.filter.begin(), c.filter.end());
        auto result = eventvwr(arguments);
        EXPECT_EQ(result.exit_code, 0) << result.errors;
        EXPECT_EQ(records_of(result.output), c.records) << ::testing::PrintToString(c.filter);
    }
    auto text = eventvwr({"list"});
    EXPECT_NE(text.output.find("Audit-success  Gamma  11"), std::string::npos) << text.output;
}

TEST_F(Viewer, ShowsOneEntryInFull) {
    // The data is given with blanks and in mixed case and must come back as four bytes. In the
    // text dump 00 and FF have no printable form and show as dots, giving `.A.B`. The id
    // 0x40000002 is 1073741826 in decimal, and both forms are expected.
    write({"--source", "Shower", "--type", "warning", "--category", "3", "--id", "0x40000002", "--string",
           "first", "--string", "Grüße", "--data", "00 41 ff 42"});
    auto text = eventvwr({"show", "1"});
    ASSERT_EQ(text.exit_code, 0) << text.errors;
    for (const char* expected :
         {"Record:      1", "Source:      Shower", "Type:        Warning (2)",
          "Event ID:    1073741826 (0x40000002)", "Category:    3", "Strings:     2", "%1: first",
          "%2: Grüße", "Data:        4 bytes", "0000: 00 41 FF 42", ".A.B", "no message file registered"})
        EXPECT_NE(text.output.find(expected), std::string::npos) << expected << " in\n" << text.output;
    // JSON carries the same bytes as one run of upper-case hex digits without blanks.
    auto json = eventvwr({"show", "1", "--json"});
    EXPECT_NE(json.output.find("\"strings\":[\"first\",\"Grüße\"],\"data_hex\":\"0041FF42\""),
              std::string::npos)
        << json.output;
    // Only record 1 exists. Asking for a missing one is a failure of the command, exit code 1, as
    // opposed to 2 for arguments that cannot be used.
    auto missing = eventvwr({"show", "9"});
    EXPECT_EQ(missing.exit_code, 1);
    EXPECT_NE(missing.errors.find("no record 9"), std::string::npos) << missing.errors;
}

// Covers the ways a description can turn out for a registered source: formatted, formatted with
// too few strings, file not found, and id not in the file.
TEST_F(Viewer, DescribesThroughTheRegisteredMessageFile) {
    std::filesystem::path messages = VIEWER_TEST_MESSAGES;
    ::setenv("VIEWER_TEST_DIR", messages.parent_path().c_str(), 1);
    // The first path does not exist and the second needs its variable expanded, so the text is
    // found only if the list is split, expanded and searched past the missing file. The variable
    // is set before any run, because the child process inherits it from here.
    register_message_file("Formatted",
                          "/nowhere/First.dll;%VIEWER_TEST_DIR%/" + messages.filename().string());
    register_message_file("Lost", "/nowhere/Lost.dll");
    write({"--source", "Formatted", "--id", "0x40000002", "--string", "Disk D:", "--string", "12"});
    // The message for id 7 refers to more inserts than this entry has. The missing one must stay
    // in the text as `%3`, neither dropped nor a reason to fail.
    write({"--source", "Formatted", "--id", "7", "--string", "one"});
    write({"--source", "Lost", "--id", "0x40000002", "--string", "kept"});
    // The file is found but holds no message 99. That must be reported differently from a file
    // that is not there, which record 3 covers.
    write({"--source", "Formatted", "--id", "99"});

    auto formatted = eventvwr({"show", "1"});
    EXPECT_NE(formatted.output.find("Description: Disk D: is full: 12 bytes left."), std::string::npos)
        << formatted.output << formatted.errors;
    auto partial = eventvwr({"show", "2"});
    EXPECT_NE(partial.output.find("Only one, and %3 that the entry lacks."), std::string::npos)
        << partial.output;
    auto lost = eventvwr({"show", "3"});
    EXPECT_NE(lost.output.find("The message file /nowhere/Lost.dll of source Lost was not found"),
              std::string::npos)
        << lost.output;
    EXPECT_NE(lost.output.find("%1: kept"), std::string::npos) << "the strings are still shown";
    // The one-line listing must keep the reason and the strings too, so an entry without a
    // description is still readable there.
    auto listed = eventvwr({"list", "--source", "Lost"});
    EXPECT_NE(listed.output.find("/nowhere/Lost.dll"), std::string::npos) << listed.output;
    EXPECT_NE(listed.output.find("Strings: [kept]"), std::string::npos) << listed.output;
    auto unknown = eventvwr({"show", "4", "--json"});
    EXPECT_NE(unknown.output.find("\"description_source\":\"message not in the file\""), std::string::npos)
        << unknown.output;
}

TEST_F(Viewer, FollowsNewEntriesAsTheyArrive) {
    write({"--source", "Before", "--id", "1"});
    write({"--source", "Before", "--id", "2"});
    write({"--source", "Before", "--id", "3"});
    // Oldest first throughout: the newest entries up to the limit, then each new one.
    struct Case {
        std::vector<std::string> limit;
        // The last two numbers of each case are the entries written while the viewer follows;
        // those before them are its opening listing. The second case starts with five entries in
        // the log, two of them from the first case, so a limit of 2 shows 4 and 5, and 6 and 7
        // follow.
        std::vector<int> records;
    } cases[] = {{{}, {1, 2, 3, 4, 5}}, {{"--limit", "2"}, {4, 5, 6, 7}}};
    ntsys::testing::TemporaryFolder folder;
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.limit));
        // The offset of the case within the array numbers the file, so the second viewer's output
        // is not mixed with the first's.
        std::string output = folder.path() + "/followed" + std::to_string(&c - cases);
        std::vector<std::string> arguments = {ntsys::testing::program_path("eventvwr"),
                                              "--root",
                                              m_instance.root(),
                                              "list",
                                              "--json",
                                              "--follow"};
        arguments.insert(arguments.end(), c.limit.begin(), c.limit.end());
        // Without `--follow-seconds` the viewer does not stop by itself. The destructor kills it
        // and then waits for it, so that no zombie stays behind, also when an assertion leaves the
        // test early.
        struct Ended {
            pid_t pid;
            ~Ended() {
                ::kill(pid, SIGKILL);
                ::waitpid(pid, nullptr, 0);
            }
        } viewer{ntsys::testing::start_logged_child(arguments, output)};
        ASSERT_GT(viewer.pid, 0);
        // Reads the whole file again at each call, as the child keeps adding to it.
        auto followed = [&] { return records_of(ntsys::testing::read_text_file(output)); };
        // The new entries are written once the listing is out, so that they can only come as followed.
        std::vector<int> listed(c.records.begin(), c.records.end() - 2);
        ASSERT_TRUE(
            ntsys::testing::wait_until([&] { return followed() == listed; }, std::chrono::seconds(20)))
            << ntsys::testing::read_text_file(output);
        write({"--source", "During", "--id", "2"});
        write({"--source", "Other", "--id", "3"});
        // The result of the wait is not checked here. If it times out, the comparison after it
        // fails and shows which records did arrive.
        ntsys::testing::wait_until([&] { return followed() == c.records; }, std::chrono::seconds(20));
        EXPECT_EQ(followed(), c.records) << ntsys::testing::read_text_file(output);
    }
    // Given a time, it stops following by itself.
    auto ended = eventvwr({"list", "--follow", "--follow-seconds", "0.5"});
    EXPECT_EQ(ended.exit_code, 0) << ended.errors;
}

TEST_F(Viewer, ResolvesASourceToItsLog) {
    std::filesystem::path messages = VIEWER_TEST_MESSAGES;
    // Registers Sprocket under a log called Custom instead of Application, so the place where its
    // entries go depends on this key.
    ASSERT_EQ(
        eventlog_test::set_machine_string(std::string(eventlog_test::eventlog_key) + "\\Custom\\Sprocket",
                                          "EventMessageFile", messages.string()),
        ERROR_SUCCESS);
    write({"--source", "Sprocket", "--id", "7", "--string", "cog"});
    // An entry of a source that is not registered under Custom. It must not turn up when that log
    // is read.
    write({"--source", "Elsewhere", "--id", "7"});
    // One name is a source and the other a log, both in a different case from the one registered.
    // Either must lead to the same log, reported by its registered name, `Custom`.
    for (const char* name : {"sprocket", "CUSTOM"}) {
        auto listed = eventvwr({"list", "--json", "--log", name});
        EXPECT_EQ(listed.exit_code, 0) << listed.errors;
        EXPECT_EQ(records_of(listed.output), (std::vector<int>{1})) << name;
        EXPECT_NE(listed.output.find("\"log\":\"Custom\""), std::string::npos) << listed.output;
        EXPECT_NE(listed.output.find("Only cog, and %3 that the entry lacks."), std::string::npos)
            << "the message file is the one registered under the source's log: " << listed.output;
    }
    // `show` resolves a source name in the same way as `list`, and prints the log it found rather
    // than the name it was given.
    auto shown = eventvwr({"show", "1", "--log", "Sprocket"});
    EXPECT_NE(shown.output.find("Log:         Custom\n"), std::string::npos) << shown.output;
    EXPECT_NE(shown.output.find("Source:      Sprocket\n"), std::string::npos) << shown.output;
}

TEST_F(Viewer, InsertsAreTextWhateverTheFormatAndLinesEndPlainly) {
    std::filesystem::path messages = VIEWER_TEST_MESSAGES;
    register_message_file("Formats", messages.string());
    // The second string looks like an insert itself. It must appear as the plain text `%1`;
    // replacing inserts a second time would turn it into `seven`.
    write({"--source", "Formats", "--id", "8", "--string", "seven", "--string", "%1"});
    write({"--source", "Formats", "--id", "9", "--string", "two"});
    auto counted = eventvwr({"show", "1"});
    EXPECT_NE(counted.output.find("Description: Count seven and %1, 100% done, %3 lacking.\n"),
              std::string::npos)
        << "no address, and an insert is not read again for inserts: " << counted.output;
    // `show` keeps the message's line break and indents the next line by 13 blanks, the width of
    // `Description: `, so that the text lines up. `list` joins the same lines with a blank, since
    // an entry's description takes one line there.
    auto lines = eventvwr({"show", "2"});
    EXPECT_NE(lines.output.find("Description: First line of two.\n             Second line.\nStrings:"),
              std::string::npos)
        << lines.output;
    EXPECT_EQ(lines.output.find('\r'), std::string::npos) << "no CR reaches the terminal";
    auto listed = eventvwr({"list"});
    EXPECT_NE(listed.output.find("First line of two. Second line.\n"), std::string::npos) << listed.output;
}

// Anyone may write Application entries; what they hold must not steer the reader's terminal.
TEST_F(Viewer, ControlSequencesInEntriesAreShownEscaped) {
    // These are a clear-screen sequence, a bell, and an OSC 52 sequence, by which a terminal can
    // be told to set the clipboard.
    const std::string clear = "\x1b[2J", bell = "\a", clipboard = "\x1b]52;c;ZXZpbA==\a";
    // The source name carries a sequence as well as the strings, since both get printed.
    // `\xc2\x9b` is U+009B in UTF-8, a single character that some terminals take for ESC and `[`.
    // The literal is split after it because a hex escape would otherwise take in the digits 31.
    write({"--source", "Loud" + clear, "--id", "1", "--string", "a" + clear + bell + "b", "--string",
           clipboard + "\r\nnext\xc2\x9b"
                       "31m"});
    for (const auto& arguments : std::vector<std::vector<std::string>>{{"list"}, {"show", "1"}}) {
        auto result = eventvwr(arguments);
        ASSERT_EQ(result.exit_code, 0) << result.errors;
        // A line feed is not in this list, because the output's own lines end with it.
        for (char control : {'\x1b', '\a', '\r'})
            EXPECT_EQ(result.output.find(control), std::string::npos)
                << arguments[0] << " prints control " << int(control) << ":\n"
                << result.output;
        EXPECT_EQ(result.output.find("\xc2\x9b"), std::string::npos) << arguments[0];
        EXPECT_NE(result.output.find("Loud\\x1b[2J"), std::string::npos) << result.output;
        EXPECT_NE(result.output.find("a\\x1b[2J\\x07b"), std::string::npos) << result.output;
        EXPECT_NE(result.output.find("\\x1b]52;c;ZXZpbA==\\x07"), std::string::npos) << result.output;
        EXPECT_NE(result.output.find("\\u009b31m"), std::string::npos) << result.output;
    }
    // JSON has its own escapes, so a program that parses the line gets the original characters
    // back, while the raw line holds no ESC.
    auto json = eventvwr({"list", "--json"});
    EXPECT_EQ(json.output.find('\x1b'), std::string::npos) << json.output;
    EXPECT_NE(
        json.output.find(
            "\"strings\":[\"a\\u001b[2J\\u0007b\",\"\\u001b]52;c;ZXZpbA==\\u0007\\r\\nnext\\u009b31m\"]"),
        std::string::npos)
        << json.output;
}

// Exit code 2 stands for arguments refused before anything is done, and 1 for a command that ran
// and failed. Each case also checks that the message names the option or object at fault.
TEST_F(Viewer, RefusesBadArgumentsAndUnreachableComputers) {
    struct Case {
        std::vector<std::string> arguments;
        int exit_code;
        const char* says;
    } cases[] = {
        {{"write", "--id", "1"}, 2, "--source is required"},
        {{"write", "--source", "S", "--type", "loud"}, 2, "--type"},
        {{"write", "--source", "S", "--data", "abc"}, 2, "--data"},
        {{"list", "--since", "yesterday"}, 2, "--since"},
        {{"list", "--since", "2026-02-30"}, 2, "--since"},
        {{"list", "--until", "2026-04-31 10:00"}, 2, "--until"},
        {{"list", "--limit", "0"}, 2, "--limit"},
        {{"list", "--limit", "-1"}, 2, "--limit"},
        {{"--server", "\\\\no where", "list"}, 1, "error 53"},
        {{"list", "--log", "Nonsense"}, 1, "no log or source named Nonsense: error 2: "},
        {{"show", "1", "--log", "Nonsense"}, 1, "no log or source named Nonsense"},
        {{"show"}, 2, "record is required"},
    };
    for (const auto& c : cases) {
        auto result = eventvwr(c.arguments);
        // The message is looked for in output and errors together, so a case does not depend on
        // which stream carries it.
        EXPECT_EQ(result.exit_code, c.exit_code) << ::testing::PrintToString(c.arguments) << result.errors;
        EXPECT_NE((result.output + result.errors).find(c.says), std::string::npos) << result.errors;
    }
    // Help must work with nothing else given, though `show` and `write` have required arguments.
    for (const char* command : {"list", "show", "write"}) {
        auto help = eventvwr({command, "--help"});
        EXPECT_EQ(help.exit_code, 0) << command;
        EXPECT_NE(help.output.find("--help"), std::string::npos) << command;
    }
}

} // namespace
