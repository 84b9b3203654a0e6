#include "daemon/scm/service_cgroups.h"

#include "core/log.h"
#include "core/system.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <sstream>
#include <thread>

namespace ntsys::daemon {

namespace {

constexpr auto leftover_grace = std::chrono::seconds(5);

bool write_file(const std::string& path, const std::string& text) {
    Fd file(::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW));
    return file.valid() && ::write(file.get(), text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

// The mount point of the cgroup v2 hierarchy, from mountinfo: fields up to " - ", then the type.
std::optional<std::string> cgroup2_mount() {
    std::istringstream lines(system::read_small_file("/proc/self/mountinfo"));
    std::string line;
    while (std::getline(lines, line)) {
        auto dash = line.find(" - ");
        if (dash == std::string::npos || line.compare(dash + 3, 8, "cgroup2 ") != 0)
            continue;
        std::istringstream fields(line.substr(0, dash));
        std::string id, parent, device, root, mount_point;
        if (fields >> id >> parent >> device >> root >> mount_point && root == "/")
            return mount_point;
    }
    return std::nullopt;
}

bool is_populated(const std::string& folder) {
    return system::read_small_file(folder + "/cgroup.events").find("populated 1") != std::string::npos;
}

// Kills what is in the folder and removes it once it is empty, within the grace.
void end_and_remove(const std::string& folder) {
    write_file(folder + "/cgroup.kill", "1");
    auto deadline = std::chrono::steady_clock::now() + leftover_grace;
    while (is_populated(folder) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (::rmdir(folder.c_str()) != 0)
        log::warning("cannot remove the cgroup " + folder + ": " + Error::from_errno("rmdir").to_string());
}

} // namespace

std::optional<std::string> cgroup_of(pid_t pid) {
    std::istringstream lines(system::read_small_file("/proc/" + std::to_string(pid) + "/cgroup"));
    std::string line;
    while (std::getline(lines, line)) {
        if (line.rfind("0::", 0) == 0)
            return line.substr(3);
    }
    return std::nullopt;
}

std::unique_ptr<ServiceCgroups> ServiceCgroups::find(const std::string& root) {
    auto mount = cgroup2_mount();
    auto own = cgroup_of(::getpid());
    if (!mount || !own)
        return nullptr;
    // One folder per instance root, so that a daemon only ever touches its own runs.
    std::ostringstream name;
    name << (*own == "/" ? "" : *own) << "/ntsys-" << std::hex << std::hash<std::string>{}(root);
    std::string folder = *mount + name.str();
    // The folder is made with the first run that needs it, and goes with the manager.
    std::string parent = folder.substr(0, folder.rfind('/'));
    if (::access(parent.c_str(), W_OK) != 0 || ::access((parent + "/cgroup.procs").c_str(), W_OK) != 0)
        return nullptr;
    return std::unique_ptr<ServiceCgroups>(new ServiceCgroups(folder, name.str()));
}

ServiceCgroups::~ServiceCgroups() {
    m_spare.reset();
    ::rmdir(m_folder.c_str());
}

void ServiceCgroups::end_leftovers() {
    std::unique_ptr<DIR, int (*)(DIR*)> folder(::opendir(m_folder.c_str()), ::closedir);
    if (!folder)
        return;
    std::vector<std::string> runs;
    while (dirent* entry = ::readdir(folder.get())) {
        if (entry->d_type == DT_DIR && entry->d_name[0] != '.')
            runs.push_back(m_folder + "/" + entry->d_name);
    }
    for (const auto& run : runs) {
        if (is_populated(run))
            log::warning("ending the processes of " + run + " left by the previous run");
        end_and_remove(run);
    }
    ::rmdir(m_folder.c_str());
}

ErrorOr<std::unique_ptr<ServiceCgroup>> ServiceCgroups::make_new() {
    std::string leaf;
    {
        std::lock_guard lock(m_mutex);
        leaf = "/" + std::to_string(++m_serial);
    }
    std::string path = m_folder + leaf;
    if ((::mkdir(m_folder.c_str(), 0755) != 0 && errno != EEXIST) || ::mkdir(path.c_str(), 0755) != 0)
        return Error::from_errno("mkdir " + path);
    Fd procs(::open((path + "/cgroup.procs").c_str(), O_WRONLY | O_CLOEXEC));
    if (!procs.valid()) {
        auto error = Error::from_errno("open " + path + "/cgroup.procs");
        ::rmdir(path.c_str());
        return error;
    }
    auto cgroup = std::make_unique<ServiceCgroup>(path, std::move(procs));
    cgroup->set_name(m_name + leaf);
    return cgroup;
}

// A start takes the cgroup made ahead when there is one: making one costs a start tens of µs.
ErrorOr<std::unique_ptr<ServiceCgroup>> ServiceCgroups::make() {
    {
        std::lock_guard lock(m_mutex);
        // One removed meanwhile by hand would fail the start: it is made anew instead.
        if (m_spare && ::access(m_spare->path().c_str(), F_OK) == 0)
            return std::move(m_spare);
        m_spare.reset();
    }
    return make_new();
}

void ServiceCgroups::make_spare() {
    {
        std::lock_guard lock(m_mutex);
        if (m_spare)
            return;
    }
    auto spare = make_new();
    if (spare.is_error())
        return;
    std::lock_guard lock(m_mutex);
    if (!m_spare)
        m_spare = spare.release_value();
}

ServiceCgroup::~ServiceCgroup() {
    if (populated())
        kill_all();
    m_procs = Fd();
    // The kill takes a moment to empty it; rmdir fails while anything is left.
    for (int attempt = 0; attempt < 200 && ::rmdir(m_path.c_str()) != 0 && errno == EBUSY; ++attempt)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

std::vector<pid_t> ServiceCgroup::processes() const {
    std::vector<pid_t> pids;
    std::istringstream text(system::read_small_file(m_path + "/cgroup.procs"));
    long pid = 0;
    while (text >> pid)
        pids.push_back(static_cast<pid_t>(pid));
    return pids;
}

bool ServiceCgroup::contains(pid_t pid) const {
    return cgroup_of(pid) == m_name;
}

void ServiceCgroup::signal_all(int signal_number) const {
    for (pid_t pid : processes())
        ::kill(pid, signal_number);
}

void ServiceCgroup::kill_all() const {
    write_file(m_path + "/cgroup.kill", "1");
}

bool ServiceCgroup::populated() const {
    return is_populated(m_path);
}

} // namespace ntsys::daemon
