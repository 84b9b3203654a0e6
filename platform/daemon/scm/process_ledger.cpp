#include "daemon/scm/process_ledger.h"

#include "core/fd.h"
#include "core/log.h"
#include "core/system.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <vector>

namespace ntsys::daemon {

namespace {

constexpr auto leftover_grace = std::chrono::seconds(5);

// Kills the process through a pidfd opened before its start time is compared, so the id cannot be
// taken by another process in between; gives the pidfd to wait on, or an invalid one.
Fd kill_if_same(pid_t pid, std::uint64_t start_time) {
    if (pid <= 1 || pid == ::getpid() || start_time == 0)
        return Fd();
    Fd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    if (!pidfd.valid() || process_start_time(pid) != start_time)
        return Fd();
    if (::syscall(SYS_pidfd_send_signal, pidfd.get(), SIGKILL, nullptr, 0) != 0)
        return Fd();
    log::warning("ended service process " + std::to_string(pid) + " left by the previous run");
    return pidfd;
}

} // namespace

std::uint64_t process_start_time(pid_t pid) {
    std::string text = system::read_small_file("/proc/" + std::to_string(pid) + "/stat");
    // The command name may hold blanks and parentheses; the fields after it follow the last ')'.
    auto close = text.rfind(')');
    if (close == std::string::npos)
        return 0;
    std::istringstream fields(text.substr(close + 1));
    std::string field;
    // State is field 3 and start time field 22: 20 fields after the name.
    for (int index = 3; index <= 22; ++index) {
        if (!(fields >> field))
            return 0;
    }
    return std::strtoull(field.c_str(), nullptr, 10);
}

void ProcessLedger::end_leftovers() {
    std::vector<Fd> ending;
    {
        std::ifstream file(m_path);
        long long pid = 0;
        std::uint64_t start_time = 0;
        while (file >> pid >> start_time) {
            if (Fd pidfd = kill_if_same(static_cast<pid_t>(pid), start_time); pidfd.valid())
                ending.push_back(std::move(pidfd));
        }
    }
    auto deadline = std::chrono::steady_clock::now() + leftover_grace;
    for (const auto& pidfd : ending) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                          std::chrono::steady_clock::now());
        pollfd ended = {pidfd.get(), POLLIN, 0};
        ::poll(&ended, 1, static_cast<int>(std::max<long long>(left.count(), 0)));
    }
    std::lock_guard lock(m_mutex);
    write_locked();
}

void ProcessLedger::add(pid_t pid) {
    std::lock_guard lock(m_mutex);
    m_running[pid] = process_start_time(pid);
    write_locked();
}

void ProcessLedger::remove(pid_t pid) {
    std::lock_guard lock(m_mutex);
    if (m_running.erase(pid))
        write_locked();
}

// Written whole to a new file that then takes the old one's place, so a crash leaves either.
void ProcessLedger::write_locked() {
    std::string text;
    for (const auto& [pid, start_time] : m_running)
        text += std::to_string(pid) + " " + std::to_string(start_time) + "\n";
    std::string next = m_path + ".new";
    Fd file(::open(next.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!file.valid() || ::write(file.get(), text.data(), text.size()) != static_cast<ssize_t>(text.size()) ||
        ::rename(next.c_str(), m_path.c_str()) != 0)
        log::warning("cannot write the service process list " + m_path);
}

} // namespace ntsys::daemon
