// The rarely set parts of a service record: an unset part reads as its defaults, a copy is its own,
// and setting the defaults again gives the memory back.
#include "daemon/scm/service_record.h"

#include <gtest/gtest.h>

using namespace ntsys::daemon;

TEST(OutOfLine, AnUnsetPartReadsAsItsDefaultsAndAnEditSetsIt) {
    ServiceConfig config;
    EXPECT_FALSE(config.program.is_set());
    EXPECT_EQ(config.program->kind, DWORD(NTSYS_PROGRAM_DISPATCHER));
    EXPECT_FALSE(config.program->plain());
    // Reading through the arrow must not set the part: failure is read here and still has to be
    // unset at the end of the test.
    EXPECT_TRUE(config.failure->actions.empty());

    config.program.edit().working_folder = "/srv";
    EXPECT_TRUE(config.program.is_set());
    EXPECT_EQ(config.program->working_folder, "/srv");
    EXPECT_FALSE(config.failure.is_set()) << "an edit of one part leaves the others unset";
}

TEST(OutOfLine, CopiesAreDeepBothWays) {
    ServiceConfig original;
    original.failure = FailureActions{60, {{SC_ACTION_RESTART, 1000}}};
    ServiceConfig copy = original;
    // The copy goes from one action to two; the original must stay at one, which would fail if
    // both shared one part.
    copy.failure.edit().actions.push_back({SC_ACTION_REBOOT, 5});
    ASSERT_EQ(original.failure->actions.size(), 1u) << "the copy's edit reached the original";
    EXPECT_EQ(copy.failure->actions.size(), 2u);

    ServiceConfig assigned;
    // Giving the target a part of its own first makes the assignment replace a held value: 7
    // becomes 60, and the later 99 must not show.
    assigned.failure.edit().reset_seconds = 7;
    assigned = original;
    original.failure.edit().reset_seconds = 99;
    EXPECT_EQ(assigned.failure->reset_seconds, 60u) << "the original's edit reached the assigned copy";

    ServiceConfig unset;
    // The target still holds the 60-second part here, so assigning an unset one has to drop it.
    assigned = unset;
    EXPECT_FALSE(assigned.failure.is_set()) << "a copy of an unset part holds nothing";
}

TEST(OutOfLine, SettingTheDefaultsFreesThePart) {
    ServiceRecord record;
    record.status_text = std::string("serving");
    EXPECT_EQ(*record.status_text, "serving");
    record.status_text = std::string();
    EXPECT_FALSE(record.status_text.is_set());

    // Only the kind is given a value here, yet the part must be kept: read as its defaults,
    // plain() would be false.
    record.config.program = ProgramSettings{NTSYS_PROGRAM_SIMPLE, "", {}, 0, 0, 0};
    EXPECT_TRUE(record.config.program->plain());
    record.config.program = ProgramSettings{};
    EXPECT_FALSE(record.config.program.is_set());
    EXPECT_EQ(record.config.program->kind, DWORD(NTSYS_PROGRAM_DISPATCHER));
}
