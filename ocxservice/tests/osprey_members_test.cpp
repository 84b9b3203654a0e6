// Which members of the control Osprey reaches, by DISPID and in order, seen through a stand-in
// control registered under the control's ProgID.
#include "osprey_fixture.h"

#include <cstdlib>
#include <fstream>

using namespace ntsys::testing;

namespace {

class OspreyMembers : public OspreyFixture {
  protected:
    void SetUp() override {
        OspreyFixture::SetUp();
        ProgramResult registered = run_program(program_path("regsvr"), {RECORDING_CONTROL});
        ASSERT_EQ(registered.exit_code, 0) << registered.errors;
        m_record = m_instance->root() + "/calls.txt";
        ::setenv("OSPREY_RECORD", m_record.c_str(), 1);
    }

    // The calls one run of Osprey made.
    std::vector<std::string> calls_of(const std::vector<std::string>& arguments) {
        std::ofstream(m_record, std::ios::trunc).close();
        EXPECT_EQ(run_osprey(arguments).exit_code, 0);
        std::vector<std::string> calls;
        std::ifstream file(m_record);
        for (std::string line; std::getline(file, line);)
            calls.push_back(line);
        return calls;
    }

    std::string m_record; // Where the stand-in writes its calls.
};

TEST_F(OspreyMembers, IdentityFirstInItsOrderThenTheSwitchsMember) {
    // Each line is the kind of access, the DISPID and the values: "put 10 3" sets property 10 to
    // 3.
    const std::vector<std::string> identity = {
        "put 6 true",     "put 2 6",  "put 8 false", "put 5 'A Test Service (Control OCX)'",
        "put 9 'Osprey'", "put 10 3",
    };
    struct Case {
        std::vector<std::string> arguments;
        std::vector<std::string> then;
    };
    // -v and -x reach nothing beyond the identity. For -s 99 the value passed is 60, since 99 is
    // above the limit of 65, and the & marks a string passed by reference. With abc the setting is
    // never written: the only further call is the one that logs the fault, with type 1 and
    // identifier 109.
    const Case cases[] = {
        {{"-v"}, {}},
        {{"-x"}, {}},
        {{"-i"}, {"call 11"}},
        {{"/U"}, {"call 14"}},
        {{"-s", "30"}, {"call 18 'Time Interval' 'Seconds' &'30'"}},
        {{"-s", "99"}, {"call 18 'Time Interval' 'Seconds' &'60'"}},
        {{"-s", "abc"},
         {"call 12 1 109 '[-2147352571] Error during Form_Load event: A value is of the wrong type.'"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments[0]);
        std::vector<std::string> expected = identity;
        expected.insert(expected.end(), c.then.begin(), c.then.end());
        // Compares the complete list, so an extra, missing or reordered call fails.
        EXPECT_EQ(calls_of(c.arguments), expected);
    }
}

} // namespace
