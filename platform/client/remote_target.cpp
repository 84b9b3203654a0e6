/*
 * Works out how a computer is reached and builds the remote shell's command line from it.
 * read_remote_settings takes what holds for every computer from the registry and keeps the default
 * for a number out of range. read_remote_target joins the computer's own registry mapping with
 * what the local daemon found, then checks the result. remote_shell_arguments checks nothing
 * itself, so it must get a target for which read_remote_target returned true.
 */
#include "client/remote_target.h"

#include "client/network_computers.h"

#include <ntsys/reg_key.h>
#include <ntsys/reg_value.h>

#include <algorithm>
#include <cctype>
#include <cstring>

namespace ntsys::client {

namespace {

// A key of the local machine opened for reading. When it does not exist each read just reports
// false, so callers need not test for it.
class OpenKey {
  public:
    explicit OpenKey(const std::string& path) {
        if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, m_key.put()) != ERROR_SUCCESS)
            m_key.release(); // What a failed open leaves there is no key.
    }

    bool valid() const { return bool(m_key); }

    // The text or number, or nothing when it is missing or of another type.
    bool text(const char* name, std::string& value) const {
        return m_key && read_text_value(m_key.get(), name, value) == ERROR_SUCCESS;
    }
    bool number(const char* name, DWORD& value) const {
        return m_key && read_dword_value(m_key.get(), name, value) == ERROR_SUCCESS;
    }

  private:
    RegKey m_key; // Open while the key exists.
};

// Also true for an empty text, so the callers test for that themselves. The cast matters: isalnum
// is undefined for negative char values.
bool only(const std::string& text, const char* extra) {
    return std::all_of(text.begin(), text.end(), [extra](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || std::strchr(extra, c) != nullptr;
    });
}

std::string lower(std::string text) {
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

} // namespace

// No backslash passes, so a name appended to computers_key cannot reach a key further down.
bool valid_computer_name(const std::string& name) {
    return !name.empty() && name.size() <= 253 && name[0] != '-' && name[0] != '.' && only(name, ".-_");
}

// Unlike a computer name, a host may hold colons, so an IPv6 address such as fe80::1 passes. A
// leading '-' would look like an option.
bool valid_host(const std::string& host) {
    return !host.empty() && host.size() <= 253 && host[0] != '-' && only(host, ".-_:");
}

bool valid_user(const std::string& user) {
    return !user.empty() && user.size() <= 32 && user[0] != '-' && only(user, ".-_");
}

// ssh joins the command's words into one line for the far login shell, so spaces, quotes, '$' and
// ';' are refused. "/opt/bin/prog" passes, "/opt/-x" does not; "prog" passes only where a bare
// name is allowed, and "bin/prog" never does.
bool valid_remote_path(const std::string& path, bool bare_name_allowed) {
    if (path.empty() || path.size() > 1024 || !only(path, "/._+-"))
        return false;
    if (path[0] == '/')
        return path.find("/-") == std::string::npos;
    return bare_name_allowed && path[0] != '-' && path.find('/') == std::string::npos;
}

RemoteSettings read_remote_settings() {
    RemoteSettings settings;
    OpenKey key(network_key);
    std::string shell;
    if (key.text("RemoteShell", shell) && !shell.empty())
        settings.shell = shell;
    // Anything but a plain absolute path is left out: it could become an option.
    std::string config;
    if (key.text("RemoteShellConfig", config) && valid_remote_path(config, false))
        settings.config = config;
    DWORD timeout = 0;
    // A value out of range is ignored, not clamped: 0 or 121 leaves the default.
    if (key.number("ConnectTimeout", timeout) && timeout >= 1 && timeout <= 120)
        settings.connect_timeout_s = timeout;
    if (key.number("CallTimeout", timeout) && timeout >= 1 && timeout <= 3600)
        settings.call_timeout_s = timeout;
    return settings;
}

bool read_remote_target(const std::string& name, RemoteTarget& target) {
    // When this returns false the target may be partly filled and must not be used.
    target = RemoteTarget{};
    target.host = name;
    // A name that cannot be a computer's reaches nothing, whatever a mapping of it says.
    if (!valid_computer_name(name))
        return false;
    OpenKey key(std::string(computers_key) + "\\" + name);
    bool mapped_host = key.text("Host", target.host);
    key.text("User", target.user);
    key.text("Root", target.root);
    key.text("Program", target.program);
    bool mapped_port = key.number("Port", target.port);
    // A mapped 0 is refused here because remote_shell_arguments takes port 0 to mean that none is
    // given.
    if (mapped_port && (target.port == 0 || target.port > 65535))
        return false;
    FoundComputer found;
    // A mapped host wins, and the daemon is then not asked at all. A mapping without one still
    // gets the found address, but keeps its own port if it has one.
    if (!mapped_host && find_computer(name, found)) {
        target.host = found.host;
        if (!mapped_port)
            target.port = found.port;
        // The host is now an address, so the host key is looked up under the computer's name
        // instead; lower case gives one alias however the name was typed.
        target.host_key_alias = lower(name);
    }
    // Every part that reaches the command line is checked, wherever it came from. User, alias and
    // root may be empty and are then left out; the program may not.
    return valid_host(target.host) && (target.user.empty() || valid_user(target.user)) &&
           (target.host_key_alias.empty() || valid_host(target.host_key_alias)) &&
           (target.root.empty() || valid_remote_path(target.root, false)) &&
           valid_remote_path(target.program, true);
}

std::vector<std::string> remote_shell_arguments(const RemoteSettings& settings, const RemoteTarget& target) {
    std::string timeout = std::to_string(settings.connect_timeout_s);
    // The stream carries the daemon's protocol, so there is no terminal and no prompt, and an
    // unknown host key fails instead of asking. Two unanswered keep-alives end the shell: with a
    // timeout of 10 s, a dead link is noticed after about 20 s.
    std::vector<std::string> arguments = {settings.shell, "-T",
                                          "-o",           "BatchMode=yes",
                                          "-o",           "ConnectTimeout=" + timeout,
                                          "-o",           "StrictHostKeyChecking=yes",
                                          "-o",           "ServerAliveInterval=" + timeout,
                                          "-o",           "ServerAliveCountMax=2"};
    if (!settings.config.empty())
        arguments.insert(arguments.end(), {"-F", settings.config});
    if (!target.host_key_alias.empty())
        arguments.insert(arguments.end(), {"-o", "HostKeyAlias=" + target.host_key_alias});
    if (!target.user.empty())
        arguments.insert(arguments.end(), {"-l", target.user});
    if (target.port != 0)
        arguments.insert(arguments.end(), {"-p", std::to_string(target.port)});
    // "--" ends the options, so the host and the command are never read as one.
    arguments.insert(arguments.end(), {"--", target.host, target.program, "--stdio-bridge"});
    // This comes after the program, so it is the far program's option and not the shell's.
    if (!target.root.empty())
        arguments.insert(arguments.end(), {"--root", target.root});
    return arguments;
}

} // namespace ntsys::client
