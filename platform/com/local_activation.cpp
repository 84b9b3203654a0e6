#include "com/local_activation.h"

#include "com/channel.h"
#include "com/class_object_proxy.h"
#include "com/guid_text.h"
#include "com/registry_text.h"

#include "core/spawn_attributes.h"
#include "core/system.h"
#include "core/windows_command_line.h"
#include <ntsys/reg_key.h>
#include <ntsys/reg_value.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <thread>

extern char** environ;

namespace ntsys::com {

namespace {

constexpr DWORD default_start_timeout_ms = 30000;

std::optional<std::string> local_server_command(REFCLSID clsid) {
    return read_registry_text(HKEY_CLASSES_ROOT, "CLSID\\" + guid_to_text(clsid) + "\\LocalServer32", "");
}

// How long a started server may take to offer its class object: ServerStartTimeout (REG_DWORD,
// milliseconds) under HKLM\Software\ntsys\COM, else 30 s.
std::chrono::milliseconds start_timeout() {
    DWORD value = 0;
    ntsys::RegKey key;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\ntsys\\COM", 0, KEY_READ, key.put()) == ERROR_SUCCESS &&
        read_dword_value(key.get(), "ServerStartTimeout", value) == ERROR_SUCCESS && value > 0)
        return std::chrono::milliseconds(value);
    return std::chrono::milliseconds(default_start_timeout_ms);
}

// Starts the server's command line with -Embedding, without a shell; its standard input and
// output are not the client's.
ErrorOr<pid_t> start_server(const std::string& command) {
    namespace cl = command_line;
    std::string line = command + " -Embedding";
    auto arguments = cl::argument_vector(line);
    auto program = TRY(cl::find_program(arguments[0], cl::program_search_folders()));
    auto environment = cl::child_environment(environ, line, 0);
    auto argv = cl::null_terminated_pointers(arguments);
    auto envp = cl::null_terminated_pointers(environment);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Descriptors 0 and 1 are replaced in the child alone; neither action touches standard error.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    SpawnAttributes attributes;
    pid_t pid = -1;
    int result = ::posix_spawn(&pid, program.c_str(), &actions, attributes.get(), argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns the error number itself and does not report through errno.
    if (result != 0)
        return Error::from_errno("posix_spawn " + program, result);
    return pid;
}

// Waits until the started server answers on its socket, fails when it ends or takes too long.
HRESULT wait_for_server(pid_t pid, const std::string& socket, Fd& connected) {
    auto deadline = std::chrono::steady_clock::now() + start_timeout();
    for (;;) {
        if (auto fd = connect_rendezvous(socket); !fd.is_error()) {
            connected = fd.release_value();
            system::reap_in_background(pid);
            return S_OK;
        } else if (fd.error().is_win32()) {
            system::reap_in_background(pid);
            return E_ACCESSDENIED;
        }
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid)
            return CO_E_SERVER_EXEC_FAILURE;
        if (std::chrono::steady_clock::now() > deadline) {
            // A server that never offered its class object is of no use to anybody.
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return CO_E_SERVER_EXEC_FAILURE;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

HRESULT reach_server(REFCLSID clsid, const std::string& command, Fd& connected) {
    auto folder = user_rendezvous_folder();
    if (folder.is_error())
        return E_ACCESSDENIED;
    std::string socket = rendezvous_socket(folder.value(), clsid);
    auto attempt = [&]() -> HRESULT {
        auto fd = connect_rendezvous(socket);
        if (!fd.is_error()) {
            connected = fd.release_value();
            return S_OK;
        }
        return fd.error().is_win32() ? E_ACCESSDENIED : S_FALSE;
    };
    if (HRESULT hr = attempt(); hr != S_FALSE)
        return hr;
    // One client at a time starts the server; the others find it running once they get the lock.
    auto lock = system::open_lock_file(socket + ".start");
    if (lock.is_error() || system::lock_exclusive(lock.value().get(), system::LockWait::Blocking).is_error())
        return CO_E_SERVER_EXEC_FAILURE;
    if (HRESULT hr = attempt(); hr != S_FALSE)
        return hr;
    auto pid = start_server(command);
    if (pid.is_error())
        return CO_E_SERVER_EXEC_FAILURE;
    return wait_for_server(pid.value(), socket, connected);
}

} // namespace

HRESULT get_local_class_object(REFCLSID clsid, REFIID riid, void** ppv) {
    auto command = local_server_command(clsid);
    if (!command || command->empty())
        return REGDB_E_CLASSNOTREG;
    Fd connected;
    if (HRESULT hr = reach_server(clsid, *command, connected); FAILED(hr))
        return hr;
    return ClassObjectProxy::create(std::make_shared<ClientChannel>(std::move(connected)), clsid, riid, ppv);
}

} // namespace ntsys::com
