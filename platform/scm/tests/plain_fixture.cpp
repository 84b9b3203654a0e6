/*
 * Installs ordinary command lines as demand-start services in two calls, one that creates the
 * service and one that sets how its program is run, and then finds out from the event log and
 * /proc what became of them. The process helpers build on each other: the search by command line
 * first drops zombies and ids that have vanished, so a test polling it sees a process go as soon
 * as it has ended, reaped or not.
 */
#include "scm/tests/plain_fixture.h"

#include "testing/event_entries.h"
#include "testing/test_instance.h"

#include <ntsys/eventlog.h>
#include <ntsys/kernel.h>

#include <dirent.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <unistd.h>

namespace scm_test {

void PlainTest::SetUp() {
    ScmTest::SetUp();
    ::chmod(m_scratch.path().c_str(), 0777);
}

ScHandle PlainTest::install_plain(const std::string& name, const std::string& command_line, DWORD kind,
                                  const std::string& working_folder,
                                  const std::vector<std::string>& environment, DWORD rate_limit) {
    ScHandle service(CreateServiceA(m_manager.get(), name.c_str(), nullptr, SERVICE_ALL_ACCESS,
                                    SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL,
                                    command_line.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr));
    EXPECT_NE(service, nullptr) << "CreateServiceA " << name << ": error " << GetLastError();
    std::string block;
    // Each entry is closed by a null and one more null ends the block, so {"A=1"} becomes A=1
    // followed by two nulls.
    for (const auto& entry : environment)
        block += entry + '\0';
    block += '\0';
    NTSYS_SERVICE_PROGRAMA program{};
    program.dwKind = kind;
    program.lpWorkingDirectory = const_cast<char*>(working_folder.c_str());
    program.lpEnvironment = block.data();
    program.dwOutputRateLimit = rate_limit;
    EXPECT_TRUE(ChangeServiceConfig2A(service.get(), NTSYS_SERVICE_CONFIG_PROGRAM, &program))
        << "error " << GetLastError();
    return service;
}

std::vector<std::pair<DWORD, std::string>> PlainTest::lines_of(const std::string& source) {
    std::vector<std::pair<DWORD, std::string>> lines;
    for (const auto& entry : read_event_log("Application")) {
        if (entry.source == source)
            lines.emplace_back(entry.event_id, entry.strings.empty() ? "" : entry.strings[0]);
    }
    return lines;
}

std::string own_sleep(int which) {
    // For which = 6 and process id 12345 this gives "sleep 1060012345". The id's share stays below
    // the step of 10000000, so two values of which cannot meet, and all the numbers have ten
    // digits, so none is a prefix of another in processes_with.
    return "sleep " + std::to_string(1000000000LL + which * 10000000LL + ::getpid() % 10000000);
}

bool cgroups_available() {
    std::ifstream mounts("/proc/self/mountinfo");
    std::string mount;
    for (std::string line; std::getline(mounts, line);) {
        auto dash = line.find(" - cgroup2 ");
        // The mount point is the fifth field, before the dash. A root other than "/" is a mount of
        // a subtree, to which the path from /proc/self/cgroup could not simply be appended.
        std::istringstream fields(line.substr(0, dash));
        std::string id, parent, device, root, point;
        if (dash != std::string::npos && fields >> id >> parent >> device >> root >> point && root == "/")
            mount = point;
    }
    std::ifstream own("/proc/self/cgroup");
    std::string path;
    for (std::string line; std::getline(own, line);) {
        if (line.rfind("0::", 0) == 0)
            path = line.substr(3);
    }
    return !mount.empty() && !path.empty() && ::access((mount + path).c_str(), W_OK) == 0;
}

bool process_alive(pid_t pid) {
    std::string text = ntsys::testing::read_text_file("/proc/" + std::to_string(pid) + "/stat");
    // The program's name stands in parentheses and may itself contain one, so the state letter is
    // looked for after the last. Text without any counts as no process.
    auto close = text.rfind(')');
    return close != std::string::npos && text.compare(close + 1, 3, " Z ") != 0;
}

std::vector<pid_t> processes_with(const std::string& text) {
    std::vector<pid_t> found;
    std::unique_ptr<DIR, int (*)(DIR*)> proc(::opendir("/proc"), ::closedir);
    while (dirent* entry = proc ? ::readdir(proc.get()) : nullptr) {
        // Names that are not numbers turn into 0 and are skipped.
        pid_t pid = static_cast<pid_t>(std::atol(entry->d_name));
        if (pid <= 0 || !process_alive(pid))
            continue;
        std::string line = ntsys::testing::read_text_file(std::string("/proc/") + entry->d_name + "/cmdline");
        for (char& c : line)
            c = c == '\0' ? ' ' : c;
        // Matching at the start keeps out a shell that merely mentions the text, as in "sh -c ...
        // sleep N".
        if (line.rfind(text, 0) == 0)
            found.push_back(pid);
    }
    return found;
}

} // namespace scm_test
