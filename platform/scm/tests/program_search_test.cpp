// Where the manager looks for a service's program, and what it says when the program cannot be run.
#include "scm/tests/scm_fixture.h"
#include "testing/temporary_folder.h"

#include <ntsys/kernel.h>
#include <ntsys/registry.h>

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>

using namespace scm_test;

// This is a plain TEST, not one on ScmTest, because the daemon has to be started while the working
// folder and PATH are altered, and the fixture's SetUp would start it too early.
TEST(ServiceProgramSearch, PlantedProgramInTheStartingFolderIsNeverRun) {
    if (!ntsys::testing::can_drop_privileges())
        GTEST_SKIP() << "needs root to act as another user";
    // mkdtemp overwrites the X's in place, so this must be a writable array. It creates the folder
    // for its owner alone, hence the wider mode set below, without which the other user could not
    // plant anything.
    char pattern[] = "/tmp/scm-planted-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    std::string folder = pattern;
    ::chmod(folder.c_str(), 0777);
    std::string marker = folder + "/ran";
    // Another user plants a program under the bare name an administrator's service uses.
    ASSERT_EQ(ntsys::testing::run_unprivileged([&] {
                  std::string planted = folder + "/PlantedSvc";
                  // The stream is a temporary, closed at the end of this statement, so the script
                  // is fully written before it becomes executable. Running it leaves the marker
                  // file, which is checked at the end.
                  std::ofstream(planted) << "#!/bin/sh\necho ran > " << marker << "\n";
                  return ::chmod(planted.c_str(), 0755) == 0 ? 0 : 1;
              }),
              0);

    // The daemon is started from that folder, with PATH entries that mean it.
    char previous[PATH_MAX];
    ASSERT_NE(::getcwd(previous, sizeof(previous)), nullptr);
    // Copied into a string because setenv may invalidate the pointer getenv gave. With
    // /usr/bin:/bin the daemon gets ".::/usr/bin:/bin", where both the dot and the empty entry
    // mean the current folder.
    std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
    ASSERT_EQ(::chdir(folder.c_str()), 0);
    ::setenv("PATH", (".::" + old_path).c_str(), 1);
    // The daemon inherits folder and PATH at this moment, so both can be put back right afterwards
    // for the test process itself.
    auto instance = std::make_unique<ntsys::testing::TestInstance>();
    ::setenv("PATH", old_path.c_str(), 1);
    ASSERT_EQ(::chdir(previous), 0);
    ASSERT_TRUE(instance->running());
    std::error_code error;
    // With / as its working folder, the daemon's relative PATH entries no longer lead to the
    // planted program. A failed read gives an empty path, which fails the comparison too.
    EXPECT_EQ(
        std::filesystem::read_symlink("/proc/" + std::to_string(instance->daemon_pid()) + "/cwd", error),
        "/");

    // In milliseconds. The planted script would never connect as a service, so a short limit keeps
    // a failing run brief.
    DWORD timeout = 1000;
    HKEY control = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "System\\CurrentControlSet\\Control", 0, nullptr, 0,
                              KEY_SET_VALUE, nullptr, &control, nullptr),
              ERROR_SUCCESS);
    RegSetValueExA(control, "ServicesPipeTimeout", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&timeout),
                   sizeof(timeout));
    RegCloseKey(control);
    ScHandle manager(OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
    ScHandle service(CreateServiceA(manager.get(), "Planted", nullptr, SERVICE_ALL_ACCESS,
                                    SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL,
                                    "PlantedSvc", nullptr, nullptr, nullptr, nullptr, nullptr));
    ASSERT_NE(service, nullptr) << GetLastError();
    EXPECT_EQ(last_error_of(StartServiceA(service.get(), 0, nullptr)), ERROR_FILE_NOT_FOUND);
    EXPECT_FALSE(std::filesystem::exists(marker)) << "the planted program ran";

    service.reset();
    manager.reset();
    instance.reset();
    // The error code overload keeps a failed cleanup from throwing.
    std::filesystem::remove_all(folder, error);
}

// A service whose program cannot be run says why: a file that may not be executed, an executable
// file that is no program; only a file that is not there is reported missing.
TEST_F(ScmTest, ProgramThatCannotBeRunGivesItsReason) {
    ntsys::testing::TemporaryFolder temporary{"scm-noexec"};
    const std::string folder = temporary.path();
    // The interpreter line is valid, so the missing execute permission is the only thing that can
    // stop this file.
    std::ofstream(folder + "/data") << "#!/bin/true\n";
    ASSERT_EQ(::chmod((folder + "/data").c_str(), 0644), 0);
    // The reverse case: execute permission is there, but the text has neither an interpreter line
    // nor a binary header.
    std::ofstream(folder + "/words") << "just words\n";
    ASSERT_EQ(::chmod((folder + "/words").c_str(), 0755), 0);
    struct Case {
        const char* service;
        std::string program;
        DWORD error;
    };
    const Case cases[] = {
        {"NoPerm", folder + "/data", ERROR_ACCESS_DENIED},
        {"NoProgram", folder + "/words", ERROR_BAD_EXE_FORMAT},
        {"NoFile", folder + "/missing", ERROR_FILE_NOT_FOUND},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.service);
        ScHandle service(CreateServiceA(m_manager.get(), c.service, nullptr, SERVICE_ALL_ACCESS,
                                        SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL,
                                        c.program.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr));
        ASSERT_NE(service, nullptr) << GetLastError();
        EXPECT_EQ(last_error_of(StartServiceA(service.get(), 0, nullptr)), c.error);
        // A failed start must fall back to stopped and not linger as pending.
        EXPECT_EQ(state_of(service.get()), static_cast<DWORD>(SERVICE_STOPPED));
    }
}
