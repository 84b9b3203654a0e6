/*
 * Makes and removes small networks by running the ip tool, and reports failure through ready()
 * rather than by an exception. A namespace's name carries its owner's pid and start time, which is
 * all the sweep needs to tell a dead owner from a live one, and the sweep runs before each new
 * namespace is made. Programs get inside either through the prefix words of exec_prefix or through
 * a forked child that joins.
 */
#include "testing/network_namespace.h"

#include "testing/logged_child.h"
#include "testing/test_instance.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <sstream>

namespace ntsys::testing {

namespace {

constexpr const char* ip = "/usr/sbin/ip";

bool run(const std::vector<std::string>& arguments) {
    return run_program(arguments[0], {arguments.begin() + 1, arguments.end()}).exit_code == 0;
}

// The option goes right behind the program: {ip, "link"} in space x becomes ip -n x link. An empty
// name leaves the words as they are.
std::vector<std::string> in(const std::string& space, std::vector<std::string> words) {
    if (!space.empty())
        words.insert(words.begin() + 1, {"-n", space});
    return words;
}

// The process's start time in clock ticks since boot; 0 when there is no such process.
unsigned long long start_time_of(pid_t pid) {
    std::string stat = read_text_file("/proc/" + std::to_string(pid) + "/stat");
    // The command name in parentheses may hold blanks; the start time is field 22.
    size_t at = stat.rfind(')');
    if (at == std::string::npos)
        return 0;
    // Two past the parenthesis is field 3. The loop below then consumes fields 3 to 21, so the
    // next one read is the start time.
    std::istringstream fields(stat.substr(at + 2));
    std::string field;
    for (int i = 3; i < 22 && fields >> field; ++i) {
    }
    unsigned long long start = 0;
    fields >> start;
    return start;
}

// A pid alone is handed out again after its process ends; together with the start time it stands
// for one process.
std::string owner_suffix() {
    return std::to_string(::getpid()) + "-" + std::to_string(start_time_of(::getpid()));
}

// Whether the name is one this fixture gives, for a test process that is gone.
bool is_leftover(const std::string& name) {
    if (name.rfind("ntsys-", 0) != 0)
        return false;
    size_t last = name.rfind('-');
    // Read from the right, since the tag may hold dashes itself: "ntsys-my-tag-12-345" gives start
    // 345 and pid 12.
    size_t before = last == std::string::npos || last == 0 ? std::string::npos : name.rfind('-', last - 1);
    // The dash at index 5 belongs to the prefix, so a name without a tag, such as "ntsys-12-345",
    // is not taken for one of ours.
    if (before == std::string::npos || before <= 5)
        return false;
    std::string pid_text = name.substr(before + 1, last - before - 1);
    std::string start_text = name.substr(last + 1);
    auto all_digits = [](const std::string& text) {
        return !text.empty() && text.size() < 20 && text.find_first_not_of("0123456789") == std::string::npos;
    };
    if (!all_digits(pid_text) || !all_digits(start_text))
        return false;
    long long pid = std::stoll(pid_text);
    if (pid <= 0 || pid > std::numeric_limits<pid_t>::max())
        return false;
    // A pid that is gone gives 0 and a reused one another start time; both differ from the name,
    // so both count as left over.
    return start_time_of(static_cast<pid_t>(pid)) != std::stoull(start_text);
}

void remove_namespace(const std::string& name) {
    // The processes are looked up by the namespace's name, so they have to be killed before the
    // name is deleted.
    auto pids = run_program(ip, {"netns", "pids", name});
    std::istringstream listed(pids.output);
    for (pid_t pid = 0; listed >> pid;)
        ::kill(pid, SIGKILL);
    run({ip, "netns", "del", name});
}

} // namespace

SweepLock::SweepLock() : m_fd(::open("/run/ntsys-netns-sweep.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {
    // A signal may interrupt the wait for another process's sweep, and the lock is then asked for
    // again.
    while (m_fd >= 0 && ::flock(m_fd, LOCK_EX) != 0 && errno == EINTR) {
    }
}

// Closing the file gives up the lock. It is opened close-on-exec so that a program started
// meanwhile does not keep it held.
SweepLock::~SweepLock() {
    if (m_fd >= 0)
        ::close(m_fd);
}

std::vector<std::string> remove_leftover_namespaces() {
    // Taken before the folder is listed and kept until the return, so two sweeps never work on the
    // same names at once.
    SweepLock sweeping;
    std::vector<std::string> removed;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/run/netns", error)) {
        std::string name = entry.path().filename();
        if (is_leftover(name)) {
            remove_namespace(name);
            removed.push_back(name);
        }
    }
    return removed;
}

std::string network_namespace_skip_reason() {
    if (::geteuid() != 0)
        return "needs root to make network namespaces";
    if (::access(ip, X_OK) != 0)
        return "needs iproute2";
    // In a chroot whose root is no mount point, `ip netns exec` cannot make its mounts private.
    static const bool exec_works = [] {
        // Tried once per process and remembered. The name has the usual form, so a probe whose
        // test is killed halfway is swept later like any other namespace.
        std::string probe = "ntsys-probe-" + owner_suffix();
        bool works = run({ip, "netns", "add", probe}) && run({ip, "netns", "exec", probe, "true"});
        remove_namespace(probe);
        return works;
    }();
    if (!exec_works)
        return "needs `ip netns exec` to work here (it does not in a chroot whose root is no mount point)";
    return {};
}

NetworkNamespace::NetworkNamespace(const std::string& tag) : m_name("ntsys-" + tag + "-" + owner_suffix()) {
    remove_leftover_namespaces();
    // The chain stops at the first command that fails; the destructor removes the namespace in
    // either case.
    m_ready = run({ip, "netns", "add", m_name}) && run({ip, "-n", m_name, "link", "set", "lo", "up"});
}

NetworkNamespace::~NetworkNamespace() {
    remove_namespace(m_name);
}

std::vector<std::string> NetworkNamespace::exec_prefix() const {
    return {ip, "netns", "exec", m_name};
}

VethLink::VethLink(const std::string& first, const std::string& second, int index)
    : m_first(first), m_second(second) {
    int pid = static_cast<int>(::getpid());
    std::string prefix = "10." + std::to_string(200 - 50 * index + (pid / 16384) % 50) + "." +
                         std::to_string((pid / 64) % 256) + ".";
    int base = (pid % 64) * 4;
    // Linux allows 15 characters in a device name; the pid is cut to five digits to stay within
    // that.
    std::string stem = "nt" + std::to_string(index) + std::to_string(pid % 100000);
    m_first_device = stem + "a";
    m_second_device = stem + "b";
    m_first_address = prefix + std::to_string(base + 1);
    m_second_address = prefix + std::to_string(base + 2);
    // Both ends start in the test's own namespace. They are moved before they get addresses,
    // because a device loses its addresses when it changes namespace.
    m_ready = run({ip, "link", "add", m_first_device, "type", "veth", "peer", "name", m_second_device}) &&
              (first.empty() || run({ip, "link", "set", m_first_device, "netns", first})) &&
              run({ip, "link", "set", m_second_device, "netns", second}) &&
              run(in(first, {ip, "addr", "add", m_first_address + "/30", "dev", m_first_device})) &&
              run(in(first, {ip, "link", "set", m_first_device, "multicast", "on", "up"})) &&
              run(in(second, {ip, "addr", "add", m_second_address + "/30", "dev", m_second_device})) &&
              run(in(second, {ip, "link", "set", m_second_device, "multicast", "on", "up"}));
}

// The second attempt is for a first namespace that is already gone or cannot be reached.
VethLink::~VethLink() {
    // One end going takes its peer with it, wherever that is.
    if (!run(in(m_first, {ip, "link", "del", m_first_device})))
        run(in(m_second, {ip, "link", "del", m_second_device}));
}

bool VethLink::take_down_second() {
    return run(in(m_second, {ip, "link", "set", m_second_device, "down"}));
}

// The /32 is narrower than the link's /30, so it wins the route lookup and the packets are dropped
// while the device stays up.
bool VethLink::drop_second_silently() {
    return run(in(m_second, {ip, "route", "add", "blackhole", m_first_address + "/32"}));
}

int run_in_namespace(const std::string& name, const std::function<int()>& body) {
    std::string path = "/run/netns/" + name;
    pid_t child = ::fork();
    if (child < 0)
        return -1;
    // Joining changes only the child, so the test stays in its own namespace. A failed join exits
    // with 126, which looks the same as a body that returns 126.
    if (child == 0) {
        int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0 || ::setns(fd, CLONE_NEWNET) != 0)
            ::_exit(126);
        ::close(fd);
        ::_exit(body());
    }
    int status = 0;
    // A child ended by a signal has no exit code and counts as -1, like a failed fork.
    if (::waitpid(child, &status, 0) != child || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

BackgroundProgram::BackgroundProgram(const std::vector<std::string>& arguments, const std::string& log,
                                     const std::vector<std::string>& environment)
    : m_pid(start_logged_child(arguments, log, environment)) {}

BackgroundProgram::~BackgroundProgram() {
    // After a failed start the pid is -1, and kill with that would signal every process it may
    // reach. The wait has no time limit, so the program must end on SIGTERM.
    if (m_pid > 0) {
        ::kill(m_pid, SIGTERM);
        ::waitpid(m_pid, nullptr, 0);
    }
}

bool BackgroundProgram::running() const {
    // 0 means the child has not ended. The call that first finds it ended also reaps it and drops
    // its exit status; later calls get an error and still answer false.
    return m_pid > 0 && ::waitpid(m_pid, nullptr, WNOHANG) == 0;
}

} // namespace ntsys::testing
