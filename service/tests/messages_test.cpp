// Reports as the writer receives them, the lock that keeps two threads' entries apart, and the small
// text helpers of the start-up module.
#include "fake_event_log.h"

#include "modMain.h"
#include "modMessages.h"
#include "version_resource.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <thread>

using namespace std::chrono_literals;

namespace {

// LogMessage writes through the global gobjEventLog. Each test puts a recording writer there and
// reads back the calls and entries it received.
class LogMessageTest : public ::testing::Test {
  protected:
    // Must run before the first LogMessage of a test. The global takes over the new object, while
    // m_writer is kept only for reading the results.
    void use_writer(std::chrono::microseconds delay) {
        m_writer = new FakeEventLog(delay);
        gobjEventLog = ntsys::ComPtr<_AppEventLog>::adopt(m_writer);
    }
    // Giving up the global's reference keeps one test's writer from reaching the next. m_writer
    // must not be used after this.
    void TearDown() override { gobjEventLog = nullptr; }

    FakeEventLog* m_writer = nullptr; // Owned by gobjEventLog.
};

TEST_F(LogMessageTest, StartReportIsOneThreeLineStringWithItsRawData) {
    use_writer({});
    LogMessage(u"Pendulum2.GenericService", u"oServiceMain", 1,
               u"STARTED the service, Pendulum2 Demo Service.", 4);
    // The text, data and category are set on the shared writer first, and only the last call
    // writes them as an entry. A second thread stepping in between could replace them.
    EXPECT_EQ(m_writer->calls(),
              (std::vector<std::string>{"EventText", "EventDataBuffer", "EventCategory", "WriteEventLog"}));
    std::vector<WrittenEntry> written = m_writer->written();
    ASSERT_EQ(written.size(), 1u);
    EXPECT_EQ(written[0].strings,
              std::vector<std::u16string>{u"Source: Pendulum2.GenericService.oServiceMain\r\n"
                                          u"Error Number: 1\r\n"
                                          u"Error Description: STARTED the service, Pendulum2 "
                                          u"Demo Service."});
    EXPECT_EQ(written[0].data, u"Error Number: 1");
    EXPECT_EQ(written[0].category, 0);
    EXPECT_EQ(written[0].server, u"");
    EXPECT_EQ(written[0].source, u"Pendulum2");
    EXPECT_EQ(written[0].id, 0x40000002);
    EXPECT_EQ(written[0].type, 4);
}

TEST_F(LogMessageTest, TypesOtherThanErrorWarningInformationAreErrors) {
    use_writer({});
    // Each pair is the type passed in and the type written. Only the exact values 1, 2 and 4 are
    // kept: 3 is not read as 1 and 2 combined, and -4 does not count as 4.
    const std::vector<std::pair<LONG, LONG>> cases = {{1, 1}, {2, 2}, {4, 4},  {0, 1}, {3, 1},
                                                      {5, 1}, {8, 1}, {16, 1}, {-4, 1}};
    for (auto [type, written_as] : cases)
        LogMessage(u"S", u"P", -7, u"D", type);
    // Leaves the type out, so the default has to come out as an error too.
    LogMessage(u"S", u"P", -7, u"D");
    std::vector<WrittenEntry> written = m_writer->written();
    // Nine cases and the call without a type make ten entries. The size is asserted first because
    // the loop below indexes by case.
    ASSERT_EQ(written.size(), cases.size() + 1);
    for (size_t i = 0; i < cases.size(); i++)
        EXPECT_EQ(written[i].type, cases[i].second) << "type " << cases[i].first;
    EXPECT_EQ(written.back().type, 1) << "type left out";
    EXPECT_EQ(written.back().data, u"Error Number: -7");
}

TEST_F(LogMessageTest, TwoThreadsNeverMixTheirEntries) {
    use_writer(200us);
    auto writer = [](LONG first) {
        for (LONG number = first; number < first + 40; number++)
            LogMessage(u"Pendulum2.Kestrel", u"DoStuff", number, u"Got here!", 4);
    };
    std::jthread a(writer, 0);
    std::jthread b(writer, 1000);
    a.join();
    b.join();
    std::vector<WrittenEntry> written = m_writer->written();
    ASSERT_EQ(written.size(), 80u);
    for (const WrittenEntry& entry : written) {
        std::u16string number = entry.data.substr(std::u16string(u"Error Number: ").size());
        EXPECT_NE(entry.strings.at(0).find(u"Error Number: " + number + u"\r\n"), std::u16string::npos)
            << "the raw data belongs to another report";
    }
}

TEST(StringFromAnsiPointer, CopiesUpToTheFirstZero) {
    // The array goes on after the first zero, but a plain pointer carries no length, so "second"
    // must not appear.
    const char list[] = "first\0second\0";
    // A null pointer gives an empty string. The last literal is split because the "e" would
    // otherwise be read as another digit of the hex escape before it.
    const std::vector<std::pair<const char*, std::u16string>> cases = {{nullptr, u""},
                                                                       {"", u""},
                                                                       {"Pendulum2", u"Pendulum2"},
                                                                       {list, u"first"},
                                                                       {"Gr\xC3\xBC\xC3\x9F"
                                                                        "e",
                                                                        u"Grüße"}};
    for (const auto& [pointer, expected] : cases)
        EXPECT_EQ(StringFromAnsiPointer(pointer), expected);
}

TEST(CommandArguments, TextAfterTheProgramName) {
    // A quoted program name may contain blanks and ends at its closing quote. Several blanks
    // before the arguments are dropped, while the text behind them stays as typed.
    const std::vector<std::pair<std::string, std::u16string>> cases = {
        {"Kestrel", u""},
        {"/opt/bin/Kestrel -i", u"-i"},
        {"Kestrel    -v -i", u"-v -i"},
        {"\"/opt/my programs/Kestrel\" /u", u"/u"},
        {"\"/opt/my programs/Kestrel\"", u""},
        {"", u""},
    };
    for (const auto& [command_line, expected] : cases)
        EXPECT_EQ(CommandArguments(command_line), expected) << command_line;
}

TEST(VersionResource, IsInTheProgramFileAndNamesTheProgram) {
    const VersionResource& version = ProgramVersion();
    // The version is held both as four numbers and as text, 1, 0, 0, 47 beside "1.00.0047", so a
    // new version changes both expectations.
    EXPECT_EQ(std::vector<WORD>(version.FileVersion, version.FileVersion + 4),
              (std::vector<WORD>{1, 0, 0, 47}));
    EXPECT_EQ(VersionString(version, "FileVersion"), "1.00.0047");
    EXPECT_EQ(VersionString(version, "ProductName"), "Kestrel");
    EXPECT_EQ(VersionString(version, "OriginalFilename"), "Kestrel.exe");
    EXPECT_EQ(VersionString(version, "Comments"),
              "This program runs as a service under NT.  At this point, it does "
              "nothing but make entries into the NT Event log.");
    // A name that is not in the record gives an empty string, not a failure.
    EXPECT_EQ(VersionString(version, "Missing"), "");

    // A reader of the file finds the same record without running the program.
    std::optional<VersionResource> read = VersionResourceOfFile(KESTREL_PROGRAM);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->FileVersion[3], 47);
    EXPECT_EQ(VersionString(*read, "InternalName"), "Kestrel");
}

} // namespace
