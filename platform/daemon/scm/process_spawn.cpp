#include "daemon/scm/process_spawn.h"

#include <ntsys/winerror.h>

#include <fcntl.h>
#include <linux/sched.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>

namespace ntsys::daemon {

namespace {

// Read before main, so before the daemon raises its own limit: services get what it was given.
const rlimit inherited_open_files = [] {
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    return limit;
}();

constexpr size_t child_stack_size = 64 * 1024;

// The kernel's own sigaction record, for the raw call.
struct KernelSigaction {
    void* handler = nullptr; // SIG_DFL
    unsigned long flags = 0;
    void* restorer = nullptr;
    std::uint64_t mask = 0;
};

// Everything the child reads, made ready by the parent as plain values: the child allocates
// nothing and calls nothing that could be instrumented.
struct ChildPlan {
    const char* program = nullptr;
    char** argv = nullptr;
    char** envp = nullptr;
    const char* working_folder = nullptr;
    const int* descriptors = nullptr;
    int descriptor_count = 0;
    int* parked = nullptr; // One slot per descriptor, for its copy at or above park_base.
    int report_fd = -1;    // Where a forked child (not sharing memory) writes its failure, or -1.
    int park_base = 0;
    int cgroup_procs = -1;
    bool change_account = false;
    uid_t uid = 0;
    gid_t gid = 0;
    const gid_t* groups = nullptr;
    long group_count = 0;
    bool die_with_daemon = true;
    rlimit open_files{};
    pid_t daemon = 0;
    // Written by the child, read by the parent once the child has exec'd or ended.
    volatile int error = 0;
    const char* volatile step = nullptr;
};

std::vector<char*> pointers_to(const std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    pointers.reserve(texts.size() + 1);
    for (const auto& text : texts)
        pointers.push_back(const_cast<char*>(text.c_str()));
    pointers.push_back(nullptr);
    return pointers;
}

__attribute__((no_sanitize("address", "undefined"))) long raw(long number, long a = 0, long b = 0, long c = 0,
                                                              long d = 0) {
    return ::syscall(number, a, b, c, d);
}

// What a forked child tells through its report pipe.
struct ChildFailure {
    int error;
    const char* step; // A literal: the same address in the parent after fork.
};

__attribute__((no_sanitize("address", "undefined"))) int child_failed(ChildPlan* child, const char* step) {
    child->error = errno;
    child->step = step;
    if (child->report_fd >= 0) {
        ChildFailure failure{child->error, step};
        raw(SYS_write, child->report_fd, reinterpret_cast<long>(&failure), sizeof(failure));
    }
    raw(SYS_exit, 127);
    return 127;
}

// The child runs on a stack of its own in the daemon's memory while the spawning thread waits:
// only raw system calls, no allocation, no lock, nothing a sanitizer would note down, and no
// glibc wrapper that acts on every thread (its setuid family does).
__attribute__((no_sanitize("address", "undefined"))) int become_service(void* argument) {
    auto* child = static_cast<ChildPlan*>(argument);
    if (child->cgroup_procs >= 0 && raw(SYS_write, child->cgroup_procs, reinterpret_cast<long>("0"), 1) != 1)
        return child_failed(child, "joining the service's cgroup");
    if (raw(SYS_setpgid, 0, 0) != 0)
        return child_failed(child, "setpgid");
    if (raw(SYS_prlimit64, 0, RLIMIT_NOFILE, reinterpret_cast<long>(&child->open_files), 0) != 0)
        return child_failed(child, "setting the descriptor limit");
    // Each source is first copied above every source and target, so no target overwrites one.
    int count = child->descriptor_count;
    for (int target = 0; target < count; ++target) {
        long source = child->descriptors[target];
        if (source < 0)
            source = raw(SYS_openat, AT_FDCWD, reinterpret_cast<long>("/dev/null"), O_RDWR);
        child->parked[target] =
            source < 0 ? -1 : static_cast<int>(raw(SYS_fcntl, source, F_DUPFD, child->park_base));
        if (child->parked[target] < 0)
            return child_failed(child, "passing descriptors");
    }
    for (int target = 0; target < count; ++target) {
        if (raw(SYS_dup3, child->parked[target], target, 0) < 0)
            return child_failed(child, "passing descriptors");
    }
    if (child->report_fd >= 0) {
        raw(SYS_close_range, count, child->report_fd - 1, 0);
        raw(SYS_close_range, child->report_fd + 1, ~0U, 0);
    } else {
        raw(SYS_close_range, count, ~0U, 0);
    }
    if (child->change_account &&
        (raw(SYS_setgroups, child->group_count, reinterpret_cast<long>(child->groups)) != 0 ||
         raw(SYS_setresgid, child->gid, child->gid, child->gid) != 0 ||
         raw(SYS_setresuid, child->uid, child->uid, child->uid) != 0))
        return child_failed(child, "changing to the service's account");
    // After the change of user, which clears it.
    if (child->die_with_daemon) {
        raw(SYS_prctl, PR_SET_PDEATHSIG, SIGKILL);
        if (raw(SYS_getppid) != child->daemon)
            return child_failed(child, "the daemon ended");
    }
    if (raw(SYS_chdir, reinterpret_cast<long>(child->working_folder)) != 0)
        return child_failed(child, "entering the working folder");
    // Dispositions and the mask as a freshly started program expects them.
    KernelSigaction defaults;
    for (int number = 1; number < 65; ++number) {
        if (number != SIGKILL && number != SIGSTOP)
            raw(SYS_rt_sigaction, number, reinterpret_cast<long>(&defaults), 0, 8);
    }
    std::uint64_t none = 0;
    raw(SYS_rt_sigprocmask, SIG_SETMASK, reinterpret_cast<long>(&none), 0, 8);
    // The daemon keeps its own files private with umask 077; a service creates files as programs
    // usually do.
    raw(SYS_umask, 022);
    raw(SYS_execve, reinterpret_cast<long>(child->program), reinterpret_cast<long>(child->argv),
        reinterpret_cast<long>(child->envp));
    return child_failed(child, "exec");
}

// Every signal blocked while the child shares the daemon's memory, so no handler runs in it.
class AllSignalsBlocked {
  public:
    AllSignalsBlocked() {
        sigset_t all;
        sigfillset(&all);
        ::pthread_sigmask(SIG_SETMASK, &all, &m_before);
    }
    ~AllSignalsBlocked() { ::pthread_sigmask(SIG_SETMASK, &m_before, nullptr); }
    AllSignalsBlocked(const AllSignalsBlocked&) = delete;
    AllSignalsBlocked& operator=(const AllSignalsBlocked&) = delete;

  private:
    sigset_t m_before{};
};

// Held from a child's start until it is among the children, so that nobody takes it for an orphan;
// the loop's look for orphans skips a round rather than wait for a start.
std::mutex spawn_gate;
// The children spawn_process made and nobody has waited for yet; held only briefly.
std::mutex children_mutex;
std::set<pid_t> children;

void add_child(pid_t pid) {
    std::lock_guard lock(children_mutex);
    children.insert(pid);
}

} // namespace

void forget_child(pid_t pid) {
    std::lock_guard lock(children_mutex);
    children.erase(pid);
}

void reap_adopted_children() {
    std::unique_lock gate(spawn_gate, std::try_to_lock);
    if (!gate)
        return;
    std::lock_guard lock(children_mutex);
    for (;;) {
        siginfo_t info{};
        if (::waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid == 0)
            return;
        // Its owner reaps it soon; any others behind it wait for the next round.
        if (children.count(info.si_pid))
            return;
        ::waitpid(info.si_pid, nullptr, WNOHANG);
    }
}

namespace {

#if defined(__SANITIZE_THREAD__)
// ThreadSanitizer cannot follow a child that shares the daemon's memory: under it the child is
// forked, and tells its failure through a pipe that closes unwritten once its exec succeeded.
ErrorOr<Fd> start_child(ChildPlan& child, pid_t& pid) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0)
        return Error::from_errno("pipe2");
    Fd reading(ends[0]);
    Fd writing(::fcntl(ends[1], F_DUPFD_CLOEXEC, child.park_base + child.descriptor_count + 1));
    ::close(ends[1]);
    if (!writing.valid())
        return Error::from_errno("fcntl");
    child.report_fd = writing.get();
    {
        std::lock_guard gate(spawn_gate);
        pid = ::fork();
        if (pid == 0)
            ::_exit(become_service(&child));
        if (pid > 0)
            add_child(pid);
    }
    if (pid < 0)
        return Error::from_errno("fork");
    writing = Fd();
    Fd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    ChildFailure failure{};
    ssize_t got = 0;
    while ((got = ::read(reading.get(), &failure, sizeof(failure))) < 0 && errno == EINTR) {
    }
    if (got == sizeof(failure)) {
        child.error = failure.error;
        child.step = failure.step;
    }
    if (!pidfd.valid())
        return Error::from_errno("pidfd_open");
    return pidfd;
}
#else
ErrorOr<Fd> start_child(ChildPlan& child, pid_t& pid) {
    auto stack = std::make_unique<char[]>(child_stack_size);
    int pidfd = -1;
    {
        // Known as spawned before anybody could see it end.
        std::lock_guard gate(spawn_gate);
        AllSignalsBlocked blocked;
        pid = ::clone(become_service, stack.get() + child_stack_size,
                      CLONE_VM | CLONE_VFORK | CLONE_PIDFD | SIGCHLD, &child, &pidfd);
        if (pid > 0)
            add_child(pid);
    }
    if (pid < 0)
        return Error::from_errno("clone");
    return Fd(pidfd);
}
#endif

} // namespace

unsigned long original_open_file_limit() {
    return inherited_open_files.rlim_cur;
}

ErrorOr<Spawned> spawn_process(const SpawnPlan& plan) {
    auto argv = pointers_to(plan.argv);
    auto envp = pointers_to(plan.env);
    ChildPlan child;
    child.program = plan.program.c_str();
    child.argv = argv.data();
    child.envp = envp.data();
    child.working_folder = plan.working_folder.c_str();
    child.descriptors = plan.descriptors.data();
    child.descriptor_count = static_cast<int>(plan.descriptors.size());
    std::vector<int> parked(plan.descriptors.size(), -1);
    child.parked = parked.data();
    child.park_base = static_cast<int>(plan.descriptors.size());
    for (int source : plan.descriptors)
        child.park_base = std::max(child.park_base, source + 1);
    child.cgroup_procs = plan.cgroup_procs;
    if (plan.account) {
        child.change_account = true;
        child.uid = plan.account->uid;
        child.gid = plan.account->gid;
        child.groups = plan.account->groups.data();
        child.group_count = static_cast<long>(plan.account->groups.size());
    }
    child.die_with_daemon = plan.die_with_daemon;
    rlimit current{};
    ::getrlimit(RLIMIT_NOFILE, &current);
    rlim_t wanted = plan.open_file_limit ? plan.open_file_limit : inherited_open_files.rlim_cur;
    child.open_files = {std::min(wanted, current.rlim_max), current.rlim_max};
    child.daemon = ::getpid();
    pid_t pid = -1;
    Fd pidfd = TRY(start_child(child, pid));
    Spawned spawned{pid, std::move(pidfd)};
    if (child.step == nullptr)
        return spawned;
    int error = child.error;
    siginfo_t info{};
    while (::waitid(P_PIDFD, static_cast<id_t>(spawned.pidfd.get()), &info, WEXITED) < 0 && errno == EINTR) {
    }
    forget_child(pid);
    // An executable file that is no program the system can run, such as a text without "#!".
    if (error == ENOEXEC)
        return Error::from_win32(ERROR_BAD_EXE_FORMAT, "exec " + plan.program);
    std::string_view step = child.step;
    if (step == "entering the working folder" && (error == ENOENT || error == ENOTDIR))
        return Error::from_win32(ERROR_PATH_NOT_FOUND, "working folder of " + plan.program);
    if (step == "exec")
        return Error::from_errno("exec " + plan.program, error);
    return Error::from_errno(std::string(child.step) + " for " + plan.program, error);
}

} // namespace ntsys::daemon
