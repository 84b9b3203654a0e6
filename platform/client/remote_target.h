// Where another computer's daemon is reached: the remote-shell settings and each computer's target,
// kept in the calling computer's registry under HKLM\Software\ntsys\Network.
#pragma once

#include <ntsys/types.h>

#include <string>
#include <vector>

namespace ntsys::client {

// The key of the settings; its subkey "Computers" holds one key per computer of the domain.
inline constexpr const char* network_key = "Software\\ntsys\\Network";
inline constexpr const char* computers_key = "Software\\ntsys\\Network\\Computers";

struct RemoteSettings {
    std::string shell = "ssh";   // "RemoteShell": the program that reaches another computer.
    DWORD connect_timeout_s = 5; // "ConnectTimeout": seconds until an unanswered computer fails.
    DWORD call_timeout_s = 10;   // "CallTimeout": seconds a call may wait for its answer.
    std::string config;          // "RemoteShellConfig": the shell's own configuration file (-F), if any.
};

// One computer's SSH target; empty fields take the shell's defaults, the host defaults to the name.
struct RemoteTarget {
    std::string user;               // "User"
    std::string host;               // "Host"
    DWORD port = 0;                 // "Port", 0 for the shell's default
    std::string root;               // "Root": the instance root there, empty for its default
    std::string program = "ntsysd"; // "Program": the daemon's program there
    std::string host_key_alias;     // For a host the network named: whose host key it must show
};

// Reads the settings; a missing or out-of-range value keeps its default.
RemoteSettings read_remote_settings();

// Reads the target of a computer name (without "\\"). A computer whose mapping has no "Host" and
// that was found on the network is reached at the address and port it answered from (a mapped
// "Port" still wins), and must show its own name's host key there. False when the name or a mapped field
// could become anything but what it names (an option of the shell, a word for the far side's shell).
bool read_remote_target(const std::string& name, RemoteTarget& target);

// Whether a computer name (without "\\") can name a computer: 1 to 253 letters, digits, '-', '_'
// and '.', not starting with '-' or '.'. Any other name, mapped or not, is never reached or listed.
bool valid_computer_name(const std::string& name);

// Field checks: a host or user never starts with '-' and holds only name characters; a path is
// absolute (or a bare program name) and holds only characters no shell reads specially.
bool valid_host(const std::string& host);
bool valid_user(const std::string& user);
bool valid_remote_path(const std::string& path, bool bare_name_allowed);

// The remote shell's argument vector for a target, the program first.
std::vector<std::string> remote_shell_arguments(const RemoteSettings& settings, const RemoteTarget& target);

} // namespace ntsys::client
