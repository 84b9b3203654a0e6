// What a frame's parse is counted beyond three times its length: every length-delimited field of
// its message and of the messages inside it, whatever hides among them, and nothing for a frame
// that is no message.
#include "daemon/parse_cost.h"
#include "proto/ntsys.pb.h"
#include "testing/case_names.h"

#include <gtest/gtest.h>

#include <string>

using namespace ntsys;
using ntsys::daemon::parse_overhead;
using ntsys::daemon::parsed_element_cost;

namespace {

proto::ClientMessage report_event(int strings, const std::string& data = "") {
    proto::ClientMessage message;
    auto* report = message.mutable_call()->mutable_eventlog()->mutable_report_event();
    report->set_handle(1);
    for (int i = 0; i < strings; ++i)
        report->add_strings(i % 2 ? "" : "x");
    if (!data.empty())
        report->set_data(data);
    return message;
}

std::string report_event_frame(int strings, const std::string& data = "") {
    return report_event(strings, data).SerializeAsString();
}

// Field 1 of the message, holding the bytes.
std::string delimited(const std::string& body) {
    std::string field = "\x0a";
    for (size_t left = body.size();; left >>= 7) {
        field += static_cast<char>((left & 0x7F) | (left > 0x7F ? 0x80 : 0));
        if (left <= 0x7F)
            break;
    }
    return field + body;
}

// The same frame with a group of unknown fields (number 99) put into its call, ahead of the body.
std::string with_group_in_call(int strings) {
    std::string group("\x9b\x06\x0a\x01z\x9c\x06", 7);
    return delimited(group + report_event(strings).call().SerializeAsString());
}

// Length-delimited fields nested far deeper than any message may be.
std::string nested(int depth) {
    std::string inner = "x";
    for (int i = 0; i < depth; ++i)
        inner = delimited(inner);
    return inner;
}

struct CostCase {
    std::string name;
    std::string frame;
    size_t fields; // Counted: call, eventlog and report_event, then what is inside.
};

void PrintTo(const CostCase& c, std::ostream* out) {
    *out << c.name;
}

class ParseCost : public ::testing::TestWithParam<CostCase> {};

TEST_P(ParseCost, CountsEachDelimitedFieldItsMessageHolds) {
    EXPECT_EQ(parse_overhead(GetParam().frame), GetParam().fields * parsed_element_cost);
    // What is counted as no message is what the daemon's parse refuses too.
    EXPECT_EQ(proto::ClientMessage().ParseFromString(GetParam().frame), GetParam().fields > 0);
}

INSTANTIATE_TEST_SUITE_P(
    Frames, ParseCost,
    ::testing::Values(CostCase{"no strings", report_event_frame(0), 3},
                      CostCase{"many tiny strings", report_event_frame(100000), 100003},
                      // 0xff bytes never read as a message: the data field alone.
                      CostCase{"data of mere bytes", report_event_frame(0, std::string(1 << 20, '\xff')), 4},
                      // Bytes that read as a message are counted as one, at the cost of their sender.
                      CostCase{"data that reads as a message",
                               report_event_frame(0, std::string("\x0a\x00\x0a\x00", 4)), 6},
                      CostCase{"a group hides no strings", with_group_in_call(1000), 1003},
                      CostCase{"no message", "\x0a\x05xy", 0},
                      CostCase{"a wire type that does not exist", "\x0f", 0}),
    ntsys::testing::CaseName<&CostCase::name>());

TEST(ParseCost, NestingDeeperThanAnyMessageEndsTheCount) {
    // Counted only as deep as a message can be parsed; the scan neither recurses further nor fails.
    EXPECT_EQ(parse_overhead(nested(5000)), 100 * parsed_element_cost);
}

} // namespace
