// The instance root on disk: the daemon's files are its user's alone, a root that another user could
// have prepared is refused by the daemon, and clients talk only through a run folder they can trust.
#include "core/instance.h"
#include "testing/test_instance.h"

#include <ntsys/eventlog.h>
#include <ntsys/kernel.h>
#include <ntsys/registry.h>
#include <ntsys/winerror.h>

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>

using ntsys::testing::TestInstance;

namespace {

// Gives the permission bits with set-id and sticky bits. It uses lstat, so a link is judged itself
// and not its target. A path that cannot be examined gives 07777, which equals none of the modes
// expected here, so a missing file fails the check instead of passing it.
mode_t mode_of(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 07777;
}

// A new folder of root's that others may list but not write into.
std::string open_temporary_folder(std::string pattern) {
    // mkdtemp writes the chosen name into its argument, hence the pattern taken by value. It makes
    // the folder with mode 0700; the chmod widens that whatever the umask is.
    std::string folder = ::mkdtemp(pattern.data());
    ::chmod(folder.c_str(), 0755);
    return folder;
}

// Looked up by name because the number differs between systems. It is also handed over as a
// function in the run folder cases.
uid_t nobody_uid() {
    return ::getpwnam("nobody")->pw_uid;
}
gid_t nobody_gid() {
    return ::getpwnam("nobody")->pw_gid;
}

// Gives the registry and the event log something to write, so that their files and journals exist.
void write_some_state() {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\Secrets", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                              &key, nullptr),
              ERROR_SUCCESS);
    const char value[] = "hunter2";
    // The size counts the terminating zero, as REG_SZ data should: "hunter2" is 7 characters and 8
    // bytes.
    ASSERT_EQ(RegSetValueExA(key, "Password", 0, REG_SZ, reinterpret_cast<const BYTE*>(value), sizeof(value)),
              ERROR_SUCCESS);
    RegCloseKey(key);
    HANDLE source = RegisterEventSourceA(nullptr, "Secrets");
    ASSERT_NE(source, nullptr);
    LPCSTR strings[] = {"entry"};
    ASSERT_TRUE(ReportEventA(source, EVENTLOG_INFORMATION_TYPE, 0, 1, nullptr, 1, 0, strings, nullptr));
    DeregisterEventSource(source);
}

// Expects write_some_state() to have run on this root, since the databases and their journals are
// counted below.
void expect_private_state(const std::string& root) {
    EXPECT_EQ(mode_of(root), 0711u) << "others pass through the root but cannot list it";
    EXPECT_EQ(mode_of(root + "/run"), 0755u);
    EXPECT_EQ(mode_of(root + "/run/com"), 0711u) << "only the daemon makes the users' folders";
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(root)) {
        if (!entry.is_regular_file())
            continue;
        ++files;
        // Masks out the owner's bits: 0600 & 077 is 0 and passes, 0644 & 077 is 044 and fails.
        EXPECT_EQ(mode_of(entry.path()) & 077, 0u) << entry.path() << " is open to other users";
    }
    for (const char* name : {"registry.db", "eventlog.db", "ntsysd.log"})
        EXPECT_TRUE(std::filesystem::exists(root + "/" + name)) << name;
    // The three files named above plus at least two more, so the loop cannot pass by having met
    // too few files.
    EXPECT_GE(files, 5) << "databases, their journals and the log";
}

// As nobody: nothing in the root can be read or listed, yet the daemon answers.
int nobody_sees_only_the_socket(const std::string& root) {
    // Runs in the unprivileged process, so it reports through its return value: 10 for a file, 11
    // for the listing, 12 for the daemon's answer, 0 when all is well. Only EACCES counts as
    // refused; ENOENT would merely mean that the file is not there.
    for (const char* name : {"/registry.db", "/registry.db-wal", "/eventlog.db", "/ntsysd.log"}) {
        if (::open((root + name).c_str(), O_RDONLY | O_CLOEXEC) >= 0 || errno != EACCES)
            return 10;
    }
    if (::opendir(root.c_str()) != nullptr)
        return 11;
    char name[64] = {};
    DWORD size = sizeof(name);
    return GetComputerNameA(name, &size) ? 0 : 12;
}

TEST(InstanceRoot, FilesAreTheDaemonUsersAloneAndTheSocketStaysReachable) {
    if (!ntsys::testing::can_drop_privileges())
        GTEST_SKIP() << "needs root to act as another user";
    TestInstance instance;
    write_some_state();
    expect_private_state(instance.root());
    EXPECT_EQ(ntsys::testing::run_unprivileged([&] { return nobody_sees_only_the_socket(instance.root()); }),
              0);
}

TEST(InstanceRoot, ARootMadeOpenByAnOlderDaemonIsTightenedAtStart) {
    if (!ntsys::testing::can_drop_privileges())
        GTEST_SKIP() << "needs root to act as another user";
    TestInstance instance;
    write_some_state();
    // The modes are loosened while the daemon is down, so it is the following start that has to
    // tighten them.
    instance.stop();
    ::chmod(instance.root().c_str(), 0755);
    ::chmod((instance.root() + "/run/com").c_str(), 01733);
    for (const auto& entry : std::filesystem::directory_iterator(instance.root())) {
        if (entry.is_regular_file())
            ::chmod(entry.path().c_str(), 0644);
    }
    ASSERT_TRUE(instance.start());
    expect_private_state(instance.root());
    EXPECT_EQ(ntsys::testing::run_unprivileged([&] { return nobody_sees_only_the_socket(instance.root()); }),
              0);
}

// A root as another user could have left it for the daemon.
struct PreparedRoot {
    // Also becomes the last part of the test's name, so it may hold only letters, digits and
    // underscores.
    const char* name;
    std::function<void(const std::string& root)> prepare;
    const char* reason;     // In the daemon's message, on standard error or in its log.
    // Empty when the prepared folder is itself the root. With "/inner/root" the daemon is given a
    // path two levels below it, and the fault lies in a folder on the way.
    const char* below = ""; // The daemon's root, below the prepared folder.
};

// GoogleTest finds this by argument-dependent lookup; without it a failing case would be shown as
// raw bytes.
void PrintTo(const PreparedRoot& c, std::ostream* out) {
    *out << c.name;
}

class RefusedRoot : public ::testing::TestWithParam<PreparedRoot> {};

TEST_P(RefusedRoot, DaemonRefusesToServeIt) {
    if (!ntsys::testing::can_drop_privileges())
        GTEST_SKIP() << "needs root to act as another user";
    std::string root = open_temporary_folder("/tmp/ntsys-prepared-XXXXXX");
    // Lies beside the root, not in it, so it can change only if the daemon follows a link out of
    // the root.
    std::string victim = root + ".victim";
    { std::ofstream(victim) << "precious\n"; }
    GetParam().prepare(root);

    std::string daemon_root = root + GetParam().below;
    // timeout passes on the daemon's own exit code if it ends within 10 seconds and gives 124 if
    // it had to be ended, so 1 can be told from a daemon that went on serving.
    auto result = ntsys::testing::run_program(
        "/usr/bin/timeout", {"10", ntsys::testing::program_path("ntsysd"), "--root", daemon_root});
    EXPECT_EQ(result.exit_code, 1) << "the daemon ends at once with an error (124: it served the root)";
    std::string messages = result.errors + ntsys::testing::read_text_file(daemon_root + "/ntsysd.log");
    EXPECT_NE(messages.find(GetParam().reason), std::string::npos) << messages;
    // Started to detach, it says why just the same, on the standard error of whoever started it.
    auto detached =
        ntsys::testing::run_program("/usr/bin/timeout", {"10", ntsys::testing::program_path("ntsysd"),
                                                         "--root", daemon_root, "--daemonize"});
    EXPECT_EQ(detached.exit_code, 1) << detached.errors;
    messages = detached.errors + ntsys::testing::read_text_file(daemon_root + "/ntsysd.log");
    EXPECT_NE(messages.find(GetParam().reason), std::string::npos) << messages;
    EXPECT_FALSE(std::filesystem::exists(daemon_root + "/run/ntsysd.sock"));
    // Matters where "run" is a link to the .elsewhere folder; in the other cases that folder does
    // not exist and the check holds trivially.
    EXPECT_FALSE(std::filesystem::exists(root + ".elsewhere/run"))
        << "the daemon made its folders through a link";
    EXPECT_EQ(ntsys::testing::read_text_file(victim), "precious\n")
        << "the daemon wrote through a planted link";
    // The database case plants a link whose target does not exist. Opening it with O_CREAT and
    // following the link would create that target, which is what this looks for.
    EXPECT_FALSE(std::filesystem::exists(root + ".missing"))
        << "the daemon made a file through a planted link";
    // remove_all does nothing for a path that is not there, so one list serves all cases.
    for (const char* left : {"", ".victim", ".elsewhere"})
        std::filesystem::remove_all(root + left);
}

// Each case spoils one thing in a folder that starts as root's own with mode 0755, and names the
// words the refusal must contain. The modes that open a folder to others are set with chmod
// because the umask would strip bits from mkdir's mode. In the sticky case others cannot rename
// what is not theirs, so the link's owner is the ground for refusal; lchown changes the link
// itself, where chown would change its target.
INSTANTIATE_TEST_SUITE_P(
    Prepared, RefusedRoot,
    ::testing::Values(
        PreparedRoot{"RootOfAnotherUser",
                     [](const std::string& root) { ::chown(root.c_str(), nobody_uid(), -1); },
                     "belongs to uid"},
        PreparedRoot{"RootWritableByAll", [](const std::string& root) { ::chmod(root.c_str(), 0777); },
                     "other users may write into it"},
        PreparedRoot{"RootWritableByItsGroup", [](const std::string& root) { ::chmod(root.c_str(), 0775); },
                     "other users may write into it"},
        PreparedRoot{"RunOfAnotherUser",
                     [](const std::string& root) {
                         ::mkdir((root + "/run").c_str(), 0755);
                         ::chown((root + "/run").c_str(), nobody_uid(), nobody_gid());
                     },
                     "belongs to uid"},
        PreparedRoot{"RunWritableByAll",
                     [](const std::string& root) {
                         ::mkdir((root + "/run").c_str(), 0755);
                         ::chmod((root + "/run").c_str(), 0777);
                     },
                     "other users may write into it"},
        PreparedRoot{"RunLinkedElsewhere",
                     [](const std::string& root) {
                         ::mkdir((root + ".elsewhere").c_str(), 0755);
                         ::symlink((root + ".elsewhere").c_str(), (root + "/run").c_str());
                     },
                     "open folder"},
        PreparedRoot{"LogLinkedToAVictim",
                     [](const std::string& root) {
                         ::symlink((root + ".victim").c_str(), (root + "/ntsysd.log").c_str());
                     },
                     "ntsysd.log"},
        PreparedRoot{"DatabaseLinkedElsewhere",
                     [](const std::string& root) {
                         ::symlink((root + ".missing").c_str(), (root + "/registry.db").c_str());
                     },
                     "registry.db"},
        // Whoever may rename in a folder above the root can put another folder in its place.
        PreparedRoot{"BelowAFolderOfAnotherUser",
                     [](const std::string& root) {
                         ::mkdir((root + "/inner").c_str(), 0755);
                         ::chown((root + "/inner").c_str(), nobody_uid(), nobody_gid());
                     },
                     "on the way belongs to uid", "/inner/root"},
        PreparedRoot{"BelowAFolderAllMayWriteInto",
                     [](const std::string& root) {
                         ::mkdir((root + "/inner").c_str(), 0755);
                         ::chmod(root.c_str(), 0777);
                     },
                     "other users may write into the folder", "/inner/root"},
        PreparedRoot{"ThroughALinkOfAnotherUserInAStickyFolder",
                     [](const std::string& root) {
                         ::chmod(root.c_str(), 01777);
                         ::mkdir((root + ".elsewhere").c_str(), 0755);
                         ::symlink((root + ".elsewhere").c_str(), (root + "/inner").c_str());
                         ::lchown((root + "/inner").c_str(), nobody_uid(), nobody_gid());
                     },
                     "belongs to uid", "/inner"}),
    [](const ::testing::TestParamInfo<PreparedRoot>& info) { return std::string(info.param.name); });

// A socket of nobody's in a run folder the client must not trust; returns how many clients came.
class PlantedSocket {
  public:
    // Forks a child that listens as nobody, and returns only when the child has reported that it
    // listens or has ended without doing so.
    explicit PlantedSocket(const std::string& path) {
        int ready[2];
        if (::pipe(ready) != 0)
            return;
        m_child = ::fork();
        if (m_child == 0) {
            ::close(ready[0]);
            // The group has to go first: once the user is no longer root, the process may not
            // change its group.
            if (::setgid(nobody_gid()) != 0 || ::setuid(nobody_uid()) != 0)
                std::_Exit(100);
            // _Exit skips the exit handlers and the flushing of stdio buffers that the child
            // inherited from the test process. The exit status carries the number of clients, with
            // 100 to 102 kept for failures.
            std::_Exit(serve(path, ready[1]));
        }
        ::close(ready[1]);
        char byte = 0;
        // Gets one byte on success. If the child ends early, read returns 0, which works only
        // because the parent has closed its own copy of the writing end before this.
        m_ready = ::read(ready[0], &byte, 1) == 1;
        ::close(ready[0]);
    }
    bool ready() const { return m_ready; }
    // Ends the listener and returns the number of clients it accepted.
    int clients() {
        // Blocks until the child has had its two seconds of quiet. The child can be reaped once,
        // so call this once. A child ended by a signal gives -1, which is no valid count.
        int status = 0;
        ::waitpid(m_child, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

  private:
    static int serve(const std::string& path, int ready_fd) {
        int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
        // The bind is done as nobody, so the run folder must let nobody write into it. Mode 0666
        // keeps the socket's own permissions from being the reason why no client comes.
        if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
            ::chmod(path.c_str(), 0666) != 0 || ::listen(listener, 8) != 0)
            return 101;
        char byte = 1;
        // Sent only after listen, so a client that connects once ready() is true finds a listener
        // and is queued.
        if (::write(ready_fd, &byte, 1) != 1)
            return 102;
        int accepted = 0;
        pollfd waiting{listener, POLLIN, 0};
        // A client that trusts the folder connects at once; two seconds of quiet mean none did.
        while (::poll(&waiting, 1, 2000) > 0) {
            // The client is closed at once without an answer; only its coming counts. Each one
            // starts the two seconds anew.
            int client = ::accept(listener, nullptr, nullptr);
            if (client >= 0) {
                ++accepted;
                ::close(client);
            }
        }
        return accepted;
    }

    pid_t m_child = -1;
    bool m_ready = false;
};

struct UntrustedRun {
    const char* name;
    // A function, not a number, so that the user is looked up when the test runs and not when the
    // cases are listed.
    uid_t (*run_owner)();
    mode_t run_mode;
};

void PrintTo(const UntrustedRun& c, std::ostream* out) {
    *out << c.name;
}

class UntrustedRunFolder : public ::testing::TestWithParam<UntrustedRun> {};

TEST_P(UntrustedRunFolder, ClientDoesNotTalkThroughIt) {
    if (!ntsys::testing::can_drop_privileges())
        GTEST_SKIP() << "needs root to act as another user";
    std::string root = open_temporary_folder("/tmp/ntsys-planted-XXXXXX");
    ::chown(root.c_str(), nobody_uid(), nobody_gid());
    // The path comes from the library's own function, so the folder prepared here is the one the
    // client examines. Both cases let nobody bind in it: as owner with 0755, or through the bits
    // for others with 0777.
    std::string run = ntsys::instance::run_dir(root);
    ::mkdir(run.c_str(), 0755);
    ::chown(run.c_str(), GetParam().run_owner(), nobody_gid());
    ::chmod(run.c_str(), GetParam().run_mode);
    ::setenv("NTSYS_ROOT", root.c_str(), 1);

    // The child binds during construction, so the folder's owner and mode must be final by now.
    PlantedSocket planted(ntsys::instance::socket_path(root));
    ASSERT_TRUE(planted.ready());
    HKEY key = nullptr;
    // The client must fail as if no daemon were there. That error alone is not enough, since a
    // client that did connect would be hung up on and could fail too; hence the count of clients
    // below.
    EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software", 0, KEY_READ, &key),
              static_cast<LSTATUS>(RPC_S_SERVER_UNAVAILABLE));
    EXPECT_EQ(planted.clients(), 0) << "the client connected to the planted socket";
    std::filesystem::remove_all(root);
}

// The second case keeps root as the owner, so that only the mode can make the client refuse; the
// first has a harmless mode and only the wrong owner.
INSTANTIATE_TEST_SUITE_P(Folders, UntrustedRunFolder,
                         ::testing::Values(UntrustedRun{"OwnedByAnotherUser", nobody_uid, 0755},
                                           UntrustedRun{"WritableByAll", [] { return uid_t(0); }, 0777}),
                         [](const ::testing::TestParamInfo<UntrustedRun>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
