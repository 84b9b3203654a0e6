// The viewer as a user runs it: writing from the shell, listing with filters, showing one entry,
// following new ones, and describing entries through the sources' message files.
#include "eventlog_test_support.h"
#include "test_instance.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <thread>

using ntsys::testing::ProgramResult;
using ntsys::testing::TestInstance;

namespace {

class Viewer : public ::testing::Test {
  protected:
    ProgramResult eventvwr(std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), {"--root", m_instance.root()});
        return ntsys::testing::run_program(ntsys::testing::program_path("eventvwr"), arguments);
    }
    void write(std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), "write");
        auto result = eventvwr(arguments);
        ASSERT_EQ(result.exit_code, 0) << result.errors;
    }
    // The record numbers in the JSON lines of a listing, in the order printed.
    static std::vector<int> records_of(const std::string& json_lines) {
        std::vector<int> records;
        std::regex record("^\\{\"record\":([0-9]+),");
        std::smatch match;
        std::istringstream lines(json_lines);
        for (std::string line; std::getline(lines, line);) {
            if (std::regex_search(line, match, record))
                records.push_back(std::stoi(match[1]));
        }
        return records;
    }
    void register_message_file(const std::string& source, const std::string& files) {
        ASSERT_EQ(eventlog_test::set_machine_string(std::string(eventlog_test::eventlog_key) +
                                                        "\\Application\\" + source,
                                                    "EventMessageFile", files, REG_EXPAND_SZ),
                  ERROR_SUCCESS);
    }

    TestInstance m_instance;
};

TEST_F(Viewer, ListsNewestFirstAndFilters) {
    write({"--source", "Alpha", "--type", "error", "--id", "10"});
    write({"--source", "Beta", "--type", "warning", "--id", "0x20"});
    write({"--source", "alpha", "--type", "information", "--id", "10"});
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
    };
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
    write({"--source", "Shower", "--type", "warning", "--category", "3", "--id", "0x40000002", "--string",
           "first", "--string", "Grüße", "--data", "00 41 ff 42"});
    auto text = eventvwr({"show", "1"});
    ASSERT_EQ(text.exit_code, 0) << text.errors;
    for (const char* expected :
         {"Record:      1", "Source:      Shower", "Type:        Warning (2)",
          "Event ID:    1073741826 (0x40000002)", "Category:    3", "Strings:     2", "%1: first",
          "%2: Grüße", "Data:        4 bytes", "0000: 00 41 FF 42", ".A.B", "no message file registered"})
        EXPECT_NE(text.output.find(expected), std::string::npos) << expected << " in\n" << text.output;
    auto json = eventvwr({"show", "1", "--json"});
    EXPECT_NE(json.output.find("\"strings\":[\"first\",\"Grüße\"],\"data_hex\":\"0041FF42\""),
              std::string::npos)
        << json.output;
    auto missing = eventvwr({"show", "9"});
    EXPECT_EQ(missing.exit_code, 1);
    EXPECT_NE(missing.errors.find("no record 9"), std::string::npos) << missing.errors;
}

TEST_F(Viewer, DescribesThroughTheRegisteredMessageFile) {
    std::filesystem::path messages = VIEWER_TEST_MESSAGES;
    ::setenv("VIEWER_TEST_DIR", messages.parent_path().c_str(), 1);
    register_message_file("Formatted",
                          "/nowhere/First.dll;%VIEWER_TEST_DIR%/" + messages.filename().string());
    register_message_file("Lost", "/nowhere/Lost.dll");
    write({"--source", "Formatted", "--id", "0x40000002", "--string", "Disk D:", "--string", "12"});
    write({"--source", "Formatted", "--id", "7", "--string", "one"});
    write({"--source", "Lost", "--id", "0x40000002", "--string", "kept"});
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
    auto listed = eventvwr({"list", "--source", "Lost"});
    EXPECT_NE(listed.output.find("/nowhere/Lost.dll"), std::string::npos) << listed.output;
    EXPECT_NE(listed.output.find("Strings: [kept]"), std::string::npos) << listed.output;
    auto unknown = eventvwr({"show", "4", "--json"});
    EXPECT_NE(unknown.output.find("\"description_source\":\"message not in the file\""), std::string::npos)
        << unknown.output;
}

TEST_F(Viewer, FollowsNewEntriesAsTheyArrive) {
    write({"--source", "Before", "--id", "1"});
    ProgramResult followed;
    std::thread viewer([&] { followed = eventvwr({"list", "--json", "--follow", "--follow-seconds", "2"}); });
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    write({"--source", "During", "--id", "2"});
    write({"--source", "Other", "--id", "3"});
    viewer.join();
    EXPECT_EQ(followed.exit_code, 0) << followed.errors;
    EXPECT_EQ(records_of(followed.output), (std::vector<int>{1, 2, 3}));
}

TEST_F(Viewer, RefusesBadArgumentsAndUnreachableComputers) {
    struct Case {
        std::vector<std::string> arguments;
        int exit_code;
        const char* says;
    } cases[] = {
        {{"write", "--id", "1"}, 106, "--source is required"},
        {{"write", "--source", "S", "--type", "loud"}, 105, "--type"},
        {{"write", "--source", "S", "--data", "abc"}, 105, "--data"},
        {{"list", "--since", "yesterday"}, 105, "--since"},
        {{"--server", "\\\\elsewhere", "list"}, 1, "error 1722"},
        {{"show"}, 106, "record is required"},
    };
    for (const auto& c : cases) {
        auto result = eventvwr(c.arguments);
        EXPECT_EQ(result.exit_code, c.exit_code) << ::testing::PrintToString(c.arguments) << result.errors;
        EXPECT_NE((result.output + result.errors).find(c.says), std::string::npos) << result.errors;
    }
    for (const char* command : {"list", "show", "write"}) {
        auto help = eventvwr({command, "--help"});
        EXPECT_EQ(help.exit_code, 0) << command;
        EXPECT_NE(help.output.find("--help"), std::string::npos) << command;
    }
}

} // namespace
