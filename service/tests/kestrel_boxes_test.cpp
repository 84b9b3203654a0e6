// Every message box of the command line, with its exact text and title, through the box seam.
#include "kestrel_fixture.h"

#include <ntsys/eventlog.h>
#include <ntsys/registry.h>

#include <filesystem>

using namespace ntsys::testing;

namespace {

// The box text is compared whole, so the CR LF pairs, the indentation and the missing line break
// after the last line all count.
const std::string kHelp = "Pendulum2 Demo Service\r\n"
                          "    - Use /i or -i to install the service\r\n"
                          "    - Use /u or -u to un-install the service\r\n"
                          "    - Use /v or -v to get the version number\r\n"
                          "    - Use /? or -? to get this message";
const std::string kVersion = "Pendulum2 Demo Service\r\n Version 1.0.47";
// Compared byte for byte with the box, so the spelling has to stay exactly what the program shows.
const std::string kInstalled = "Pendulum2 Demo Service has been sucessfully installed";
const std::string kAlready = "Pendulum2 Demo Service is already installed";
const std::string kNotInstalled = "Pendulum2 Demo Service is not installed";

// Built when called, because the path depends on where Kestrel was built. canonical() resolves
// links and throws if the file does not exist.
std::string uninstalled_text() {
    return "Pendulum2 Demo Service has been successfully uninstalled\r\n\r\nYou must delete file " +
           std::filesystem::canonical(kestrel_path()).string() +
           " manually if you are removing the system permanently.";
}

// One run of Kestrel, and the text and title of the box it must show.
struct BoxStep {
    std::vector<std::string> arguments;
    std::string text;
    std::string title;
};

class KestrelBoxes : public KestrelFixture {
  protected:
    // Runs each step in order on this one instance; each shows exactly its one box.
    void run_steps(const std::vector<BoxStep>& steps) {
        // A failed ASSERT leaves only this helper, which is enough to skip the later steps. They
        // depend on what the earlier ones installed or removed.
        for (const BoxStep& step : steps) {
            std::string arguments;
            for (const std::string& argument : step.arguments)
                arguments += argument + " ";
            SCOPED_TRACE("Kestrel " + arguments);
            // Boxes of earlier steps stay in the record, so a step is judged by the growth: with 3
            // boxes before, there must be 4 after and the last one is its own.
            size_t before = boxes().size();
            ASSERT_EQ(run_kestrel(step.arguments).exit_code, 0);
            std::vector<MessageBoxRecord> shown = boxes();
            ASSERT_EQ(shown.size(), before + 1);
            EXPECT_EQ(shown.back().text, step.text);
            EXPECT_EQ(shown.back().title, step.title);
            EXPECT_EQ(shown.back().style, 0x200000u) << "one OK button with the service notification flag";
        }
    }
};

TEST_F(KestrelBoxes, SwitchesInTheirOrderShowTheirBoxes) {
    // The order carries the state. Help and version leave nothing installed, even with -i on the
    // same line, which the first -u proves by its warning. Then "-u -i" installs, so -i wins over
    // -u, the two installs after it find the service there, and /uninstall removes it for the last
    // warning.
    run_steps({
        {{"-?"}, kHelp, "Information"},
        {{"what?"}, kHelp, "Information"},
        {{"-i", "/?"}, kHelp, "Information"},
        {{"/V"}, kVersion, "Version"},
        {{"-v", "-i"}, kVersion, "Version"},
        {{"-u"}, kNotInstalled, "Warning"},
        {{"-u", "-i"}, kInstalled, "Success!"},
        {{"-I"}, kAlready, "Warning"},
        {{"-install"}, kAlready, "Warning"},
        {{"/uninstall"}, uninstalled_text(), "Success!"},
        {{"/U"}, kNotInstalled, "Warning"},
    });
}

TEST_F(KestrelBoxes, OnVersionThreeTheBoxCarriesTheOlderNotificationFlag) {
    ::setenv("NTSYS_OS_VERSION", "3.51", 1);
    ASSERT_EQ(run_kestrel({"-v"}).exit_code, 0);
    std::vector<MessageBoxRecord> shown = boxes();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].style, 0x40000u);
    EXPECT_EQ(shown[0].text, kVersion);
}

TEST_F(KestrelBoxes, RegistrationFailureShowsTheObjectsErrorAndInstallGoesOn) {
    // Without the list of sources the registration fails in its second phase.
    HKEY application = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "System\\CurrentControlSet\\Services\\EventLog\\Application",
                            0, KEY_ALL_ACCESS, &application),
              ERROR_SUCCESS);
    // Only the value goes and the key itself stays, so the code 2 text in the expected box comes
    // from the missing list.
    RegDeleteValueA(application, "Sources");
    RegCloseKey(application);

    ASSERT_EQ(run_kestrel({"-i"}).exit_code, 0);
    std::vector<MessageBoxRecord> shown = boxes();
    // The order matters: the registration error comes first, and the box for the finished
    // installation follows it.
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].text, "Error #-2147220492, Could not OPEN the key, "
                             "System\\CurrentControlSet\\Services\\EventLog\\Application, in the registry.  "
                             "The error was: " +
                                 error_text(ERROR_FILE_NOT_FOUND) +
                                 " from the object, Inkstand.RegisterEvntSource.RegisterEventSource");
    EXPECT_EQ(shown[0].title, "Version");
    EXPECT_EQ(shown[1].text, kInstalled);
}

TEST_F(KestrelBoxes, WithoutInkwellTheRegistrationBoxIsEmpty) {
    // Takes back the registration of Inkwell that the fixture relies on, so Kestrel has to install
    // without that object.
    ASSERT_EQ(run_program(program_path("regsvr"), {"-u", program_path(INKWELL_FILE_NAME)}).exit_code, 0);
    ASSERT_EQ(run_kestrel({"-i"}).exit_code, 0);
    std::vector<MessageBoxRecord> shown = boxes();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].text, "");
    EXPECT_EQ(shown[0].title, "Version");
    EXPECT_EQ(shown[1].text, kInstalled) << "the installation goes on";
}

TEST_F(KestrelBoxes, RefusedManagerGivesFailureBoxesAndErrorEntries) {
    if (!can_drop_privileges())
        GTEST_SKIP() << "needs root to run as another user";
    std::string kestrel = kestrel_path();
    // Kestrel ends with 0 even when it is refused, so the failure can only be seen in the boxes
    // and the log.
    EXPECT_EQ(run_unprivileged([&] { return run_program(kestrel, {"-i"}).exit_code; }), 0);
    EXPECT_EQ(run_unprivileged([&] { return run_program(kestrel, {"-u"}).exit_code; }), 0);
    std::vector<MessageBoxRecord> shown = boxes();
    // Only the last two boxes are fixed, counted from the end, so others may come before them.
    // With 3 boxes, the checks read numbers 1 and 2.
    ASSERT_GE(shown.size(), 2u);
    EXPECT_EQ(shown[shown.size() - 2].text, "Pendulum2 Demo Service could not been installed");
    EXPECT_EQ(shown[shown.size() - 2].title, "Failure!");
    EXPECT_EQ(shown.back().text, kNotInstalled);

    std::string refused = "Could not OPEN the SCM.\r\n" + error_text(ERROR_ACCESS_DENIED);
    for (const char* procedure : {"IsServiceInstalled", "InstallService"}) {
        std::string report =
            kestrel_report("Pendulum2.GenericService", procedure, ERROR_ACCESS_DENIED, refused);
        // IsServiceInstalled is expected twice over the two runs, InstallService once. One side is
        // made a std::string because comparing two char pointers would compare addresses, not
        // text.
        EXPECT_EQ(kestrel_entries(report).size(), procedure == std::string("InstallService") ? 1u : 2u)
            << report;
    }
}

} // namespace
