// JSON lines: what is escaped on the way out, and what the seam readers give back.
#include "testing/msgbox_log.h"
#include "testing/temporary_folder.h"
#include "json/json_line.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <fstream>

namespace {

// One case: label becomes the suffix of the test's name, so it must be unique and hold just
// letters, digits and underscores. json is the whole expected output, with its surrounding quotes.
struct Escaped {
    const char* label;
    std::string text;
    std::string json;
};

class JsonString : public ::testing::TestWithParam<Escaped> {};

TEST_P(JsonString, EscapesWhatCouldSteerATerminal) {
    EXPECT_EQ(ntsys::json::string(GetParam().text), GetParam().json);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, JsonString,
    ::testing::Values(Escaped{"plain", "Grüße, \"du\" C:\\x", "\"Grüße, \\\"du\\\" C:\\\\x\""},
                      Escaped{"c0", "a\x1b[2J\a\r\n\tb", "\"a\\u001b[2J\\u0007\\r\\n\\tb\""},
                      Escaped{"del",
                              "a\x7f"
                              "b",
                              "\"a\\u007fb\""},
                      Escaped{"c1",
                              "a\xc2\x9b"
                              "31m",
                              "\"a\\u009b31m\""},
                      Escaped{"bidi",
                              "abc\xe2\x80\xae"
                              "fdp.exe",
                              "\"abc\\u202efdp.exe\""},
                      Escaped{"isolate", "\xe2\x81\xa6x\xe2\x81\xa9", "\"\\u2066x\\u2069\""},
                      Escaped{"other_punctuation", "\xe2\x80\x94", "\"\xe2\x80\x94\""},
                      Escaped{"emoji", "\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\""},
                      Escaped{"not_utf8",
                              "a\xff"
                              "b\xc3",
                              "\"a\xef\xbf\xbd"
                              "b\xef\xbf\xbd\""}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(JsonLine, KeepsTheOrderOfTheFields) {
    // zeta goes in before alpha, so an object that sorted its keys would fail the comparison.
    ntsys::json::Object object;
    object["zeta"] = 1;
    object["alpha"] = "two";
    object["list"] = {"a", "b"};
    EXPECT_EQ(ntsys::json::line(object), "{\"zeta\":1,\"alpha\":\"two\",\"list\":[\"a\",\"b\"]}");
}

// A file of lines in a temporary folder, removed afterwards.
class SeamFile : public ::testing::Test {
  protected:
    void SetUp() override { m_path = m_folder.path() + "/seam.jsonl"; }
    // Opening the stream truncates the file, so a second call replaces the first one's lines. The
    // stream closes on return, which flushes them before a reader opens the file.
    void write(const std::vector<std::string>& lines) {
        std::ofstream file(m_path);
        for (const auto& line : lines)
            file << line << "\n";
    }

    ntsys::testing::TemporaryFolder m_folder{"ntsys-json"}; // Removed with the file afterwards.
    std::string m_path;                                     // The file in it.
};

TEST_F(SeamFile, BoxRecordsComeBackAsWritten) {
    std::string text = "Line one\r\nDEL\x7f ESC\x1b Grüße \xf0\x9f\x98\x80 \xe2\x80\xae";
    ntsys::json::Object box;
    box["pid"] = 42;
    box["title"] = "Kestrel";
    box["text"] = text;
    box["style"] = "0x00040010";
    write({ntsys::json::line(box), R"({"pid":7,"title":"\ud83d\ude00 pair","text":"\u00e9\u20ac"})",
           R"({"pid":8,"title":"unclosed)", "not json"});
    auto records = ntsys::testing::read_msgbox_log(m_path);
    // Broken lines still count as records. The check is an ASSERT because the indexing below needs
    // all four.
    ASSERT_EQ(records.size(), 4u);
    EXPECT_FALSE(records[0].malformed);
    EXPECT_EQ(records[0].text, text);
    EXPECT_EQ(records[0].title, "Kestrel");
    // The style is written as a hexadecimal string and comes back as a number.
    EXPECT_EQ(records[0].style, 0x00040010u);
    EXPECT_EQ(records[0].pid, 42);
    // D83D and DE00 combine to U+1F600, which is F0 9F 98 80 in UTF-8.
    EXPECT_EQ(records[1].title, "\xf0\x9f\x98\x80 pair") << "an escaped surrogate pair is one character";
    EXPECT_EQ(records[1].text, "\xc3\xa9\xe2\x82\xac");
    EXPECT_TRUE(records[2].malformed);
    EXPECT_TRUE(records[3].malformed);
    EXPECT_EQ(records[3].text, "not json");
}

TEST_F(SeamFile, BeepRecordsKeepTheirNumbers) {
    write({R"({"pid":9,"call":"Beep","time_us":1767000000123456,"frequency":440,"duration":250})",
           R"({"pid":9,"call":"MessageBeep","time_us":1767000000999999,"type":48})"});
    auto beeps = ntsys::testing::read_beep_log(m_path);
    ASSERT_EQ(beeps.size(), 2u);
    EXPECT_EQ(beeps[0].call, "Beep");
    // The time needs 64 bits; a 32-bit field would cut it.
    EXPECT_EQ(beeps[0].time_us, 1767000000123456LL);
    EXPECT_EQ(beeps[0].frequency, 440u);
    EXPECT_EQ(beeps[0].duration, 250u);
    EXPECT_EQ(beeps[1].type, 48u);
    // A MessageBeep record has no frequency or duration, and that does not make it malformed.
    EXPECT_FALSE(beeps[1].malformed);
}

} // namespace
