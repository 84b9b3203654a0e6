#include "each_computer.h"

#include "exit_code.h"
#include "visible_text.h"
#include "json/json_line.h"

#include <ntsys/net.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>

namespace tools {

namespace {

namespace json = ntsys::json;

const char* found_word = "@found";

std::string without_backslashes(const std::string& name) {
    return name.rfind("\\\\", 0) == 0 ? name.substr(2) : name;
}

std::string upper(std::string text) {
    for (char& c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// The browse list's names, sorted. Names are ASCII: each UTF-16 unit is taken as one byte.
std::vector<std::string> found_names() {
    LPBYTE buffer = nullptr;
    DWORD read = 0;
    DWORD total = 0;
    NET_API_STATUS status = NetServerEnum(nullptr, 100, &buffer, MAX_PREFERRED_LENGTH, &read, &total,
                                          SV_TYPE_ALL, nullptr, nullptr);
    std::vector<std::string> names;
    if ((status == NERR_Success || status == ERROR_MORE_DATA) && buffer) {
        for (DWORD i = 0; i < read; ++i) {
            SERVER_INFO_100 record;
            std::memcpy(&record, buffer + i * sizeof(record), sizeof(record));
            std::string name;
            for (const WCHAR* unit = record.sv100_name; unit && *unit; ++unit)
                name += static_cast<char>(*unit & 0x7F);
            names.push_back(name);
        }
    }
    NetApiBufferFree(buffer);
    std::sort(names.begin(), names.end(), [](const auto& a, const auto& b) { return upper(a) < upper(b); });
    return names;
}

// One computer's run in a child process: what it wrote, until both pipes close and it ends.
struct Run {
    std::string name;
    pid_t pid = -1;
    int out = -1;
    int err = -1;
    std::string output;
    std::string errors;
    int exit_code = -1;
    bool started = false;
    bool ended = false;
};

void close_fd(int& fd) {
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

bool start(Run& run, const std::function<int(const std::string&)>& command) {
    run.started = true;
    int out[2];
    int err[2];
    if (::pipe2(out, O_CLOEXEC) != 0)
        return false;
    if (::pipe2(err, O_CLOEXEC) != 0) {
        ::close(out[0]);
        ::close(out[1]);
        return false;
    }
    std::fflush(stdout);
    std::fflush(stderr);
    run.pid = ::fork();
    if (run.pid == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        ::dup2(err[1], STDERR_FILENO);
        int code = command("\\\\" + run.name);
        std::fflush(stdout);
        std::fflush(stderr);
        ::_exit(code);
    }
    ::close(out[1]);
    ::close(err[1]);
    run.out = out[0];
    run.err = err[0];
    if (run.pid < 0) {
        close_fd(run.out);
        close_fd(run.err);
        return false;
    }
    return true;
}

// Reads what is there; false once the pipe is closed.
void drain(int& fd, std::string& into) {
    char buffer[65536];
    ssize_t got = ::read(fd, buffer, sizeof(buffer));
    if (got > 0)
        into.append(buffer, static_cast<size_t>(got));
    else if (got == 0 || errno != EINTR)
        close_fd(fd);
}

void finish(Run& run) {
    int status = 0;
    while (::waitpid(run.pid, &status, 0) < 0 && errno == EINTR) {
    }
    run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    run.ended = true;
}

// The output as JSON: one document, or one per line as a list; else the text itself.
json::Object result_of(const std::string& output) {
    json::Object whole = json::Object::parse(output, nullptr, false);
    if (!whole.is_discarded())
        return whole;
    json::Object lines = json::Object::array();
    size_t start = 0;
    while (start < output.size()) {
        size_t end = output.find('\n', start);
        if (end == std::string::npos)
            end = output.size();
        if (end > start) {
            json::Object line = json::Object::parse(output.substr(start, end - start), nullptr, false);
            if (line.is_discarded())
                return output;
            lines.push_back(std::move(line));
        }
        start = end + 1;
    }
    return lines;
}

void print_lines(FILE* to, const std::string& prefix, const std::string& text) {
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::fprintf(to, "%s%.*s\n", prefix.c_str(), static_cast<int>(end - start), text.data() + start);
        start = end + 1;
    }
}

void show(const Run& run, bool as_json) {
    std::string name = "\\\\" + visible(run.name);
    if (as_json) {
        json::Object line;
        line["computer"] = run.name;
        line["exit_code"] = run.exit_code;
        line["result"] = result_of(run.output);
        if (!run.errors.empty())
            line["error"] = run.errors;
        std::printf("%s\n", json::line(line).c_str());
    } else {
        std::printf("%s:\n", name.c_str());
        print_lines(stdout, "", run.output);
        std::printf("\n");
        print_lines(stderr, name + ": ", run.errors);
    }
    std::fflush(stdout);
    std::fflush(stderr);
}

} // namespace

void add_server_options(CLI::App& app, Servers& servers, const std::string& help) {
    app.add_option("--server", servers.given,
                   help + "; more than once for many computers, @found for every computer found")
        ->allow_extra_args(false); // One name each time: what follows is the command.
    app.add_option("--at-once", servers.at_once, "Computers worked on at the same time (default 16)")
        ->check(CLI::Range(1, 256));
}

bool many(const Servers& servers) {
    return servers.given.size() > 1 ||
           std::find(servers.given.begin(), servers.given.end(), found_word) != servers.given.end();
}

std::vector<std::string> computer_names(const Servers& servers) {
    std::vector<std::string> names;
    std::set<std::string> seen;
    auto add = [&](const std::string& name) {
        if (seen.insert(upper(name)).second)
            names.push_back(name);
    };
    for (const auto& given : servers.given) {
        if (given == found_word) {
            for (const auto& name : found_names())
                add(name);
        } else {
            add(without_backslashes(given));
        }
    }
    return names;
}

int run_on_each(const Servers& servers, const std::function<int(const std::string& server)>& command) {
    if (!many(servers))
        return command(servers.given.empty() ? std::string() : servers.given.front());
    std::vector<Run> runs;
    for (auto& name : computer_names(servers)) {
        Run run;
        run.name = name;
        runs.push_back(std::move(run));
    }
    size_t shown = 0;
    size_t next = 0;
    unsigned running = 0;
    bool any_failed = false;
    while (shown < runs.size()) {
        while (running < servers.at_once && next < runs.size()) {
            Run& run = runs[next++];
            if (start(run, command)) {
                ++running;
            } else {
                run.errors = std::string("could not start: ") + std::strerror(errno);
                run.exit_code = Refused;
                run.ended = true;
            }
        }
        std::vector<pollfd> fds;
        std::vector<Run*> owners;
        for (auto& run : runs) {
            for (int fd : {run.out, run.err}) {
                if (fd >= 0) {
                    fds.push_back({fd, POLLIN, 0});
                    owners.push_back(&run);
                }
            }
        }
        if (!fds.empty() && ::poll(fds.data(), fds.size(), -1) > 0) {
            for (size_t i = 0; i < fds.size(); ++i) {
                if (!fds[i].revents)
                    continue;
                Run& run = *owners[i];
                if (fds[i].fd == run.out)
                    drain(run.out, run.output);
                else
                    drain(run.err, run.errors);
                if (run.out < 0 && run.err < 0 && !run.ended) {
                    finish(run);
                    --running;
                }
            }
        }
        // Shown in the order given, each as soon as those before it are.
        while (shown < runs.size() && runs[shown].ended) {
            any_failed |= runs[shown].exit_code != Done;
            show(runs[shown++], servers.json);
        }
    }
    return any_failed ? Refused : Done;
}

} // namespace tools
