#include "daemon/scm/plain_process.h"

#include "core/system.h"

#include <ntsys/winerror.h>

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <strings.h>

namespace ntsys::daemon {

namespace {

// A pipe is drained as its data comes; a bigger one lets a burst wait there instead of the program.
constexpr int output_pipe_size = 1 << 20;

ErrorOr<void> make_pipe(Fd& ours, Fd& theirs) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0)
        return Error::from_errno("pipe2");
    ours = Fd(ends[0]);
    theirs = Fd(ends[1]);
    ::fcntl(ours.get(), F_SETFL, O_NONBLOCK);
    ::fcntl(ours.get(), F_SETPIPE_SZ, output_pipe_size);
    return {};
}

// An abstract socket: no file anybody could replace, no path length to mind; who may send is
// decided by the sender's credentials on each datagram.
ErrorOr<void> make_notify_socket(PlainParts& parts) {
    static std::atomic<unsigned long> serial{0};
    // A name nobody can guess ahead and take first.
    std::uint64_t random = 0;
    if (::getrandom(&random, sizeof(random), 0) != sizeof(random))
        return Error::from_errno("getrandom");
    parts.notify = Fd(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!parts.notify.valid())
        return Error::from_errno("socket");
    int on = 1;
    if (::setsockopt(parts.notify.get(), SOL_SOCKET, SO_PASSCRED, &on, sizeof(on)) != 0)
        return Error::from_errno("setsockopt SO_PASSCRED");
    char suffix[17];
    std::snprintf(suffix, sizeof(suffix), "%016llx", static_cast<unsigned long long>(random));
    std::string name =
        "ntsys-notify/" + std::to_string(::getpid()) + "/" + std::to_string(++serial) + "-" + suffix;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path + 1, name.data(), name.size());
    auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    if (::bind(parts.notify.get(), reinterpret_cast<sockaddr*>(&address), length) != 0)
        return Error::from_errno("bind");
    parts.notify_address = "@" + name;
    return {};
}

// The parent's id from /proc/PID/stat, 0 when the process is gone.
pid_t parent_of(pid_t pid) {
    std::string text = system::read_small_file("/proc/" + std::to_string(pid) + "/stat");
    auto close = text.rfind(')');
    if (close == std::string::npos)
        return 0;
    char state = 0;
    long parent = 0;
    if (std::sscanf(text.c_str() + close + 1, " %c %ld", &state, &parent) != 2)
        return 0;
    return static_cast<pid_t>(parent);
}

bool descends_from(pid_t pid, pid_t ancestor) {
    for (int depth = 0; pid > 1 && depth < 64; ++depth) {
        if (pid == ancestor)
            return true;
        pid = parent_of(pid);
    }
    return false;
}

// Every process whose chain of parents reaches the main process.
std::vector<pid_t> descendants_of(pid_t main) {
    std::vector<pid_t> found;
    std::unique_ptr<DIR, int (*)(DIR*)> proc(::opendir("/proc"), ::closedir);
    if (!proc)
        return found;
    while (dirent* entry = ::readdir(proc.get())) {
        pid_t pid = static_cast<pid_t>(std::atol(entry->d_name));
        if (pid > 1 && pid != main && descends_from(pid, main))
            found.push_back(pid);
    }
    return found;
}

} // namespace

ErrorOr<PlainChildEnds> make_plain_parts(PlainParts& parts, DWORD kind, const std::string&) {
    PlainChildEnds ends;
    parts.kind = kind;
    TRY(make_pipe(parts.output, ends.output));
    TRY(make_pipe(parts.errors, ends.errors));
    if (kind == NTSYS_PROGRAM_NOTIFY) {
        TRY(make_notify_socket(parts));
        ends.environment.push_back("NOTIFY_SOCKET=" + parts.notify_address);
    }
    return ends;
}

bool belongs_to(const PlainParts& parts, pid_t main, pid_t pid) {
    if (pid <= 0)
        return false;
    if (parts.cgroup)
        return parts.cgroup->contains(pid);
    return descends_from(pid, main) || (parts.main_pid > 0 && descends_from(pid, parts.main_pid));
}

void end_all_processes(const PlainParts& parts, pid_t main, int signal_number) {
    if (parts.cgroup) {
        if (signal_number == SIGKILL)
            parts.cgroup->kill_all();
        else
            parts.cgroup->signal_all(signal_number);
        return;
    }
    // Without a cgroup: the main process's group and whatever descends from it. The family is found
    // before any signal goes: once the main process has ended, its children are the daemon's and no
    // longer descend from it.
    std::vector<pid_t> family;
    for (pid_t root : {main, parts.main_pid}) {
        if (root <= 0)
            continue;
        for (pid_t pid : descendants_of(root))
            family.push_back(pid);
    }
    ::kill(-main, signal_number);
    for (pid_t pid : family)
        ::kill(pid, signal_number);
}

ErrorOr<std::optional<Account>> account_for(const std::string& object_name) {
    if (object_name.empty() || ::strcasecmp(object_name.c_str(), "LocalSystem") == 0)
        return std::optional<Account>();
    std::string name = object_name;
    // ".\user", as Windows writes a local account.
    if (name.rfind(".\\", 0) == 0)
        name = name.substr(2);
    passwd entry{};
    passwd* found = nullptr;
    std::vector<char> buffer(16384);
    if (::getpwnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found)
        return Error::from_win32(ERROR_SERVICE_LOGON_FAILED, "no such account: " + name);
    Account account;
    account.uid = found->pw_uid;
    account.gid = found->pw_gid;
    account.name = found->pw_name;
    account.home = found->pw_dir ? found->pw_dir : "/";
    if (account.uid == ::geteuid())
        return std::optional<Account>();
    if (::geteuid() != 0)
        return Error::from_win32(ERROR_SERVICE_LOGON_FAILED,
                                 "only a daemon run by root runs services as " + name);
    int count = 64;
    std::vector<gid_t> groups(static_cast<size_t>(count));
    if (::getgrouplist(found->pw_name, found->pw_gid, groups.data(), &count) < 0) {
        groups.resize(static_cast<size_t>(count));
        ::getgrouplist(found->pw_name, found->pw_gid, groups.data(), &count);
    }
    groups.resize(static_cast<size_t>(std::max(count, 0)));
    account.groups = std::move(groups);
    return std::optional<Account>(std::move(account));
}

} // namespace ntsys::daemon
