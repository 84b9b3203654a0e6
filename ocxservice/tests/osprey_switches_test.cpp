// Osprey started by a user: each switch shows its boxes, with their exact texts, and the program
// ends by itself; the interval switch stores what the service reads later.
#include "api_error_text.h"
#include "osprey_fixture.h"

#include <ntsys/registry.h>
#include <ntsys/text.h>

#include <filesystem>

using namespace ntsys::testing;

namespace {

// The display name, which opens the version box and the texts about installing and the timer.
const std::string kName = "A Test Service (Control OCX)";
const std::string kUsage = "-i or /i to Install\r\n"
                           "-u or /u to Un-Install\r\n"
                           "-v or /v for version information\r\n"
                           "-s xx or /s xx to set seconds between logs (xx is # seconds)\r\n"
                           "-? or /? to get this message";
const std::string kVersion = kName + "\r\n Version 1.0.23";

struct Box {
    std::string text;
    std::string title;
};

class OspreySwitches : public OspreyFixture {
  protected:
    // Runs Osprey and gives the boxes that run showed.
    std::vector<Box> boxes_of(const std::vector<std::string>& arguments) {
        // The record of boxes grows over the whole test, so those from this index on belong to
        // this run.
        size_t before = boxes().size();
        ProgramResult result = run_osprey(arguments);
        // Holds for each run made through here, including unknown switches, a failed installation
        // and an interval that is no number: Osprey tells the user or the log, not the exit code.
        EXPECT_EQ(result.exit_code, 0) << result.errors;
        std::vector<Box> shown;
        std::vector<MessageBoxRecord> all = boxes();
        for (size_t i = before; i < all.size(); ++i) {
            EXPECT_EQ(all[i].style, 0u) << "one OK button and no icon";
            shown.push_back({all[i].text, all[i].title});
        }
        return shown;
    }

    void expect_boxes(const std::vector<std::string>& arguments, const std::vector<Box>& expected) {
        std::string line;
        for (const std::string& argument : arguments)
            line += argument + " ";
        SCOPED_TRACE("Osprey " + line);
        std::vector<Box> shown = boxes_of(arguments);
        // Has to stop the helper when the counts differ, since the loop indexes both lists by the
        // same number.
        ASSERT_EQ(shown.size(), expected.size());
        for (size_t i = 0; i < shown.size(); ++i) {
            EXPECT_EQ(shown[i].text, expected[i].text);
            EXPECT_EQ(shown[i].title, expected[i].title);
        }
    }
};

// Either prefix and either case work, and a longer word such as -version acts like -v. A word
// without a prefix is treated as an unknown switch, and the version box alone has a title other
// than "Kestrel".
TEST_F(OspreySwitches, VersionUsageAndUnknownSwitches) {
    expect_boxes({"-v"}, {{kVersion, "Version"}});
    expect_boxes({"/V"}, {{kVersion, "Version"}});
    expect_boxes({"-version"}, {{kVersion, "Version"}});
    expect_boxes({"-?"}, {{kUsage, "Kestrel"}});
    expect_boxes({"/?"}, {{kUsage, "Kestrel"}});
    expect_boxes({"-x"}, {{"Invalid command option", "Kestrel"}});
    expect_boxes({"hello"}, {{"Invalid command option", "Kestrel"}});
    // A wrong switch is the user's mistake: it gets a box and leaves no fault entry in the log.
    EXPECT_TRUE(osprey_texts(1, 109).empty()) << "no faults";
}

// The command line is all Osprey's: words that the window toolkit takes as its own options (another
// platform, display or style) are Osprey's arguments like any other.
TEST_F(OspreySwitches, ToolkitOptionsAreItsOwnArguments) {
    // The first word decides and the rest are ignored. If Qt took "-platform nowhere" for itself,
    // it would fail to load that platform and no box would appear.
    expect_boxes({"-v", "-platform", "nowhere"}, {{kVersion, "Version"}});
    // Now the toolkit's option is the first word, so Osprey judges it as a switch and rejects it.
    expect_boxes({"-platform", "nowhere"}, {{"Invalid command option", "Kestrel"}});
}

TEST_F(OspreySwitches, InstallAndUninstallThroughTheManager) {
    expect_boxes({"-i"}, {{kName + " installed successfully", "Kestrel"}});
    ProgramResult qc = run_program(program_path("sc"), {"qc", "Osprey"});
    EXPECT_EQ(qc.exit_code, 0) << qc.errors;
    // The manager holds the resolved path, so links are resolved here as well; the quotes keep a
    // path with spaces in one piece.
    std::string quoted = "\"" + std::filesystem::canonical(osprey_path()).string() + "\"";
    for (std::string expected :
         {"DISPLAY_NAME       : " + kName + "\n", "BINARY_PATH_NAME   : " + quoted + "\n",
          std::string("3    DEMAND_START"), std::string("(interactive)")})
        EXPECT_NE(qc.output.find(expected), std::string::npos) << expected << "\n" << qc.output;
    // Installing also registers Osprey as an event source, and the file with its message texts is
    // the control's library, not Osprey's own program.
    ProgramResult source =
        run_program(program_path("reg"),
                    {"query", "HKLM\\System\\CurrentControlSet\\Services\\EventLog\\Application\\Osprey"});
    EXPECT_NE(
        source.output.find(std::filesystem::canonical(program_path("ServiceControlMessages.dll")).string()),
        std::string::npos)
        << source.output;

    // The service exists already, so a second installation fails with a box; the last removal
    // below fails in the same way because nothing is left to remove.
    expect_boxes({"-I"}, {{kName + " failed to install", "Kestrel"}});
    expect_boxes({"/uninstall"}, {{kName + " uninstalled successfully", "Kestrel"}});
    // State 0 means that the manager could not be queried for the service, which no existing
    // service reports.
    EXPECT_EQ(osprey_state(), 0u) << "the service is gone";
    expect_boxes({"-u"}, {{kName + " failed to uninstall", "Kestrel"}});
}

TEST_F(OspreySwitches, IntervalIsStoredAsTypedUnlessAbove65) {
    expect_boxes({"-i"}, {{kName + " installed successfully", "Kestrel"}});
    struct Case {
        std::vector<std::string> arguments;
        std::string stored;
        std::vector<Box> boxes;
    };
    const std::string set = kName + " -- Set timer to ";
    // Only the upper limit is checked here: 65 passes, while 66 and 65.5 show a refusal and then
    // the box for the 60 stored instead. The values 0, -5 and 2.5 are stored as typed and are
    // brought into range only when the service reads them.
    const Case cases[] = {
        {{"-s", "30"}, "30", {{set + "30 Seconds", "Kestrel"}}},
        {{"/S", "31"}, "31", {{set + "31 Seconds", "Kestrel"}}},
        {{"-s", "65"}, "65", {{set + "65 Seconds", "Kestrel"}}},
        {{"-s", "66"},
         "60",
         {{kName + " -- Cannot set timer to 66 Seconds -- defaulting to 60 seconds", "Kestrel"},
          {set + "60 Seconds", "Kestrel"}}},
        {{"-s", "65.5"},
         "60",
         {{kName + " -- Cannot set timer to 65.5 Seconds -- defaulting to 60 seconds", "Kestrel"},
          {set + "60 Seconds", "Kestrel"}}},
        {{"-s", "0"}, "0", {{set + "0 Seconds", "Kestrel"}}},
        {{"-s", "-5"}, "-5", {{set + "-5 Seconds", "Kestrel"}}},
        {{"-s", "2.5"}, "2.5", {{set + "2.5 Seconds", "Kestrel"}}},
    };
    for (const Case& c : cases) {
        expect_boxes(c.arguments, c.boxes);
        EXPECT_EQ(stored_interval(), c.stored) << c.arguments[1];
    }
}

TEST_F(OspreySwitches, IntervalThatIsNoNumberLogsTheFaultAndShowsNothing) {
    // Puts a known value in place first, so that any write by the failing runs would show.
    store_interval("42");
    expect_boxes({"-s", "abc"}, {});
    // A missing value takes the same path as abc, since an empty text is no number either.
    expect_boxes({"-s"}, {});
    // The number is DISP_E_TYPEMISMATCH, 0x80020005, written as a signed decimal.
    const std::string fault = "[-2147352571] Error during Form_Load event: A value is of the wrong type.";
    // One entry for each of the two runs, and no others.
    EXPECT_EQ(osprey_texts(1, 109), (std::vector<std::string>{fault, fault}));
    EXPECT_EQ(stored_interval(), "42") << "nothing stored";
}

// A user who may not write the service's settings stores nothing and is told so; the boxes of a
// refused interval still come first.
TEST_F(OspreySwitches, IntervalThatCannotBeStoredIsReportedAsNotSet) {
    if (!can_drop_privileges())
        GTEST_SKIP() << "only root can run Osprey as nobody";
    store_interval("42");
    struct Case {
        std::vector<std::string> arguments;
        std::vector<Box> boxes;
    };
    const Case cases[] = {
        {{"-s", "30"}, {{kName + " -- Failed to set timer to 30 Seconds", "Kestrel"}}},
        {{"/s", "66"},
         {{kName + " -- Cannot set timer to 66 Seconds -- defaulting to 60 seconds", "Kestrel"},
          {kName + " -- Failed to set timer to 60 Seconds", "Kestrel"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments[1]);
        size_t before = boxes().size();
        std::vector<std::string> arguments = c.arguments;
        EXPECT_EQ(run_unprivileged([&] { return run_osprey(arguments).exit_code; }), 0);
        std::vector<MessageBoxRecord> all = boxes();
        ASSERT_EQ(all.size() - before, c.boxes.size());
        for (size_t i = 0; i < c.boxes.size(); ++i) {
            EXPECT_EQ(all[before + i].text, c.boxes[i].text);
            EXPECT_EQ(all[before + i].title, c.boxes[i].title);
        }
        EXPECT_EQ(stored_interval(), "42") << "nothing stored";
    }
}

// Without the control nothing can be logged: every run says why on standard error and in a box, and
// ends with 1, as a switch run and as a service run alike.
TEST_F(OspreySwitches, WithoutTheControlEveryRunSaysWhyAndFails) {
    ASSERT_EQ(run_osprey({"-i"}).exit_code, 0);
    auto expect_failure = [&](const std::vector<std::string>& arguments, const std::string& text) {
        SCOPED_TRACE(arguments.empty() ? "service run" : arguments[0]);
        size_t before = boxes().size();
        ProgramResult result = run_osprey(arguments);
        EXPECT_EQ(result.exit_code, 1);
        // The toolkit may have written its own notes before.
        EXPECT_TRUE(result.errors.ends_with("\n" + text + "\n") || result.errors == text + "\n")
            << result.errors;
        std::vector<MessageBoxRecord> all = boxes();
        ASSERT_EQ(all.size(), before + 1);
        EXPECT_EQ(all.back().text, text);
        EXPECT_EQ(all.back().title, "Kestrel");
    };
    ASSERT_EQ(run_program(program_path("regsvr"), {"-u", program_path("ServiceControl.so")}).exit_code, 0);
    const std::string unregistered =
        "Osprey: the service control component is not registered (register ServiceControl.so with regsvr)";
    expect_failure({"-v"}, unregistered);
    expect_failure({}, unregistered);

    // Registered, but the library has gone since: the system's text of the failure.
    std::string copy = m_instance->root() + "/ServiceControl.so";
    std::filesystem::copy_file(program_path("ServiceControl.so"), copy);
    ASSERT_EQ(run_program(program_path("regsvr"), {copy}).exit_code, 0);
    std::filesystem::remove(copy);
    const std::string gone =
        "Osprey: " + ntsys::to_utf8(GetAPIErrorText(static_cast<long>(CO_E_DLLNOTFOUND)));
    expect_failure({"-s", "30"}, gone);
    expect_failure({}, gone);
    EXPECT_EQ(stored_interval(), "(none)");
}

} // namespace
