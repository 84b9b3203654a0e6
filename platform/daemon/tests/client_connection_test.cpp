#include "core/fd.h"
#include "core/instance.h"
#include "core/system.h"
#include "testing/test_instance.h"

#include <ntsys/kernel.h>
#include <ntsys/registry.h>
#include <ntsys/sc_handle.h>
#include <ntsys/scm.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

using ntsys::testing::TestInstance;

namespace {

std::string computer_name() {
    char name[64] = {};
    DWORD size = sizeof(name);
    if (!GetComputerNameA(name, &size))
        return "error " + std::to_string(GetLastError());
    return name;
}

} // namespace

TEST(ClientConnection, FollowsNtsysRootToAnotherInstance) {
    TestInstance alpha({"--computer-name", "alpha"});
    TestInstance beta({"--computer-name", "beta"});
    EXPECT_EQ(computer_name(), "BETA");
    ::setenv("NTSYS_ROOT", alpha.root().c_str(), 1);
    EXPECT_EQ(computer_name(), "ALPHA");
}

TEST(ClientConnection, ReconnectsAfterTheDaemonRestartedWhileIdle) {
    TestInstance instance({"--computer-name", "phoenix"});
    ASSERT_EQ(computer_name(), "PHOENIX");
    instance.stop(9);
    ASSERT_TRUE(instance.start());
    EXPECT_EQ(computer_name(), "PHOENIX") << "the first call after a restart must not fail";
}

namespace {

// Daemons serving the given root, found by their command line.
std::vector<pid_t> daemons_of(const std::string& root) {
    std::vector<pid_t> found;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        // A process may end while it is read, and the stream library throws for that; read it plainly.
        std::string command_line(4096, '\0');
        ntsys::Fd file(::open((entry.path() / "cmdline").c_str(), O_RDONLY | O_CLOEXEC));
        ssize_t length = file.get() >= 0 ? ::read(file.get(), command_line.data(), command_line.size()) : -1;
        command_line.resize(length > 0 ? static_cast<size_t>(length) : 0);
        if (command_line.find("ntsysd") != std::string::npos &&
            command_line.find(std::string("--root") + '\0' + root + '\0') != std::string::npos)
            found.push_back(static_cast<pid_t>(std::stol(name)));
    }
    return found;
}

// A default root not made yet, under a state folder of its own that the environment names.
struct FreshDefaultRoot {
    std::string state;
    std::string root;
};

FreshDefaultRoot fresh_default_root() {
    char pattern[] = "/tmp/ntsys-state-XXXXXX";
    std::string state = ::mkdtemp(pattern);
    ::setenv("XDG_STATE_HOME", state.c_str(), 1);
    ::unsetenv("NTSYS_ROOT");
    return {state, state + "/ntsys"};
}

} // namespace

TEST(ClientConnection, ClientsOnAFreshDefaultRootStartOneDaemon) {
    auto [state, root] = fresh_default_root();
    std::vector<pid_t> clients;
    for (int i = 0; i < 8; ++i) {
        pid_t child = ::fork();
        if (child == 0)
            std::_Exit(computer_name().rfind("error", 0) == 0 ? 1 : 0);
        clients.push_back(child);
    }
    for (pid_t child : clients) {
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "every client reaches the daemon";
    }
    std::vector<pid_t> daemons = daemons_of(root);
    EXPECT_EQ(daemons.size(), 1u) << "one daemon for the root";
    for (pid_t daemon : daemons)
        ::kill(daemon, SIGTERM);
    EXPECT_TRUE(
        ntsys::testing::wait_until([&] { return daemons_of(root).empty(); }, std::chrono::seconds(10)));
    std::filesystem::remove_all(state);
}

// A daemon that cannot start is reported as soon as it ends, not after the wait for a slow start.
TEST(ClientConnection, ADefaultDaemonThatCannotStartIsReportedAtOnce) {
    auto [state, root] = fresh_default_root();
    // The registry's file is taken by a folder, so the daemon ends before it answers.
    std::filesystem::create_directories(root + "/registry.db");
    ::chmod(root.c_str(), 0700);
    auto began = std::chrono::steady_clock::now();
    HKEY key = nullptr;
    EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "System", 0, KEY_READ, &key), RPC_S_SERVER_UNAVAILABLE);
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(3));
    // The daemon may still be on its way out once its pipe ended.
    EXPECT_TRUE(
        ntsys::testing::wait_until([&] { return daemons_of(root).empty(); }, std::chrono::seconds(10)));
    std::filesystem::remove_all(state);
}

TEST(ClientConnection, AnOrdinaryUserStartsAndReachesTheirOwnDefaultDaemon) {
    if (!ntsys::testing::can_drop_privileges())
        GTEST_SKIP() << "needs root to act as another user";
    auto [state, root] = fresh_default_root();
    passwd* nobody = ::getpwnam("nobody");
    ASSERT_EQ(::chown(state.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
    int code =
        ntsys::testing::run_unprivileged([] { return computer_name().rfind("error", 0) == 0 ? 1 : 0; });
    EXPECT_EQ(code, 0) << "the user's own root and daemon are trusted";
    std::vector<pid_t> daemons = daemons_of(root);
    EXPECT_EQ(daemons.size(), 1u);
    for (pid_t daemon : daemons)
        ::kill(daemon, SIGTERM);
    EXPECT_TRUE(
        ntsys::testing::wait_until([&] { return daemons_of(root).empty(); }, std::chrono::seconds(10)));
    std::filesystem::remove_all(state);
}

// A forked child has its own handles, not its parent's: a handle it inherited must not send on the
// parent's stream, where the child's frames would mix with the parent's calls.
TEST(ClientConnection, AForkedChildCannotUseItsParentsHandles) {
    ntsys::testing::TestInstance instance;
    ntsys::ScHandle manager(OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
    ASSERT_TRUE(manager) << GetLastError();
    pid_t child = ::fork();
    if (child == 0) {
        SC_HANDLE service = OpenServiceA(manager.get(), "NoSuchService", SERVICE_QUERY_STATUS);
        std::_Exit(service == nullptr && GetLastError() == ERROR_INVALID_HANDLE ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child's call fails with 6";
    EXPECT_EQ(OpenServiceA(manager.get(), "NoSuchService", SERVICE_QUERY_STATUS), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_DOES_NOT_EXIST))
        << "the parent's stream is whole";
}

// Another thread may be inside a handle table or a call when the process forks; the child, which
// has only the forking thread, must find the table free and whole, and its parent's connection
// closed to it rather than locked.
TEST(ClientConnection, AForkedChildIsNotHeldByItsParentsOtherThreads) {
#ifdef __SANITIZE_ADDRESS__
    GTEST_SKIP() << "the address sanitizer's allocator keeps its lock in a forked child: one forked while "
                    "the other thread allocates may wait in malloc for good, whatever the library does";
#endif
    ntsys::testing::TestInstance instance;
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software", 0, KEY_READ, &key), ERROR_SUCCESS);
    std::atomic<bool> stop{false};
    // An unknown key is refused by the table without a call; the open one is a call to the daemon.
    std::jthread busy([&] {
        for (int i = 0; !stop; ++i) {
            if (i % 2)
                RegCloseKey(reinterpret_cast<HKEY>(0x5000));
            else
                RegQueryValueExA(key, "Nothing", nullptr, nullptr, nullptr, nullptr);
        }
    });
    int stuck = 0;
    for (int i = 0; i < 50 && stuck == 0; ++i) {
        pid_t child = ::fork();
        if (child == 0)
            std::_Exit(RegCloseKey(reinterpret_cast<HKEY>(0x5000)) == ERROR_INVALID_HANDLE &&
                               RegQueryValueExA(key, "Nothing", nullptr, nullptr, nullptr, nullptr) ==
                                   ERROR_INVALID_HANDLE
                           ? 0
                           : 1);
        int status = 0;
        if (!ntsys::testing::wait_until([&] { return ::waitpid(child, &status, WNOHANG) == child; },
                                        std::chrono::seconds(2))) {
            ++stuck;
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
        } else {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        }
    }
    stop = true;
    busy.join();
    RegCloseKey(key);
    EXPECT_EQ(stuck, 0) << "a child waited for a lock that its parent's other thread held at the fork";
}

// The greeting's reply is read with the first call's; a socket that takes the connection but never
// greets (a daemon refusing the client, or one going away) leaves the daemon unavailable, as before.
TEST(ClientConnection, ASocketThatNeverGreetsIsUnavailable) {
    char pattern[] = "/tmp/ntsys-silent-XXXXXX";
    std::string root = ::mkdtemp(pattern);
    ASSERT_EQ(::mkdir(ntsys::instance::run_dir(root).c_str(), 0755), 0);
    auto listener = ntsys::system::unix_listen(ntsys::instance::socket_path(root));
    ASSERT_FALSE(listener.is_error()) << listener.error().to_string();
    std::atomic<int> accepted = 0;
    std::jthread closer([&] {
        pollfd waiting{listener.value().get(), POLLIN, 0};
        for (int quiet = 0; quiet < 2 && accepted < 2;) {
            if (::poll(&waiting, 1, 5000) <= 0) {
                ++quiet;
                continue;
            }
            auto client = ntsys::system::accept(listener.value().get());
            accepted += client.is_error() ? 0 : 1;
        }
    });
    ::setenv("NTSYS_ROOT", root.c_str(), 1);
    for (int attempt = 0; attempt < 2; ++attempt) {
        HKEY key = nullptr;
        EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software", 0, KEY_READ, &key),
                  static_cast<LSTATUS>(RPC_S_SERVER_UNAVAILABLE))
            << "attempt " << attempt;
    }
    closer.join();
    EXPECT_EQ(accepted, 2) << "each call connected anew and was answered by nothing";
    ::unsetenv("NTSYS_ROOT");
    std::filesystem::remove_all(root);
}
