// regsvr: registers or unregisters a server library through its own DllRegisterServer or
// DllUnregisterServer, or a server program by running it with /RegServer or /UnregServer.
#include "common/error_text.h"
#include "common/tool_command_line.h"

#include <ntsys/com.h>

#include <dlfcn.h>
#include <elf.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

// Reads the file's ELF headers to choose between two ways of registering. A program is started as
// a child with this process's environment and judged by its exit status; a library is loaded into
// this process and judged by the HRESULT of its entry point. Either way the outcome becomes one
// printed line and the exit code Done or Refused. POSIX leaves the declaration of environ to the
// program that uses it.
extern char** environ;

namespace {

// A bare file name means the file in the current folder, not one found on the library path.
std::string library_path(const std::string& argument) {
    // "server.so" becomes "./server.so", while "lib/server.so" stays as it is: dlopen searches the
    // library path only for names without a slash.
    return argument.find('/') == std::string::npos ? "./" + argument : argument;
}

// A program names the interpreter that loads it; a library does not.
bool is_program(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    Elf64_Ehdr header{};
    // A file that is too short or not 64-bit ELF counts as no program; run then hands it to
    // dlopen, whose message explains the refusal. The entry size is checked because the loop below
    // steps by sizeof(Elf64_Phdr).
    if (!file.read(reinterpret_cast<char*>(&header), sizeof header) || header.e_ident[EI_MAG0] != ELFMAG0 ||
        header.e_ident[EI_MAG1] != ELFMAG1 || header.e_ident[EI_MAG2] != ELFMAG2 ||
        header.e_ident[EI_MAG3] != ELFMAG3 || header.e_ident[EI_CLASS] != ELFCLASS64 ||
        header.e_phentsize != sizeof(Elf64_Phdr))
        return false;
    for (unsigned i = 0; i < header.e_phnum; ++i) {
        Elf64_Phdr segment{};
        // Entries lie back to back from e_phoff: with a table at 64 and entries of 56 bytes, entry
        // 2 is at 176.
        file.seekg(static_cast<std::streamoff>(header.e_phoff + i * sizeof segment));
        if (!file.read(reinterpret_cast<char*>(&segment), sizeof segment))
            return false;
        if (segment.p_type == PT_INTERP)
            return true;
    }
    return false;
}

int run_program(const std::string& program, bool unregister) {
    std::string path = library_path(program);
    std::string program_switch = unregister ? "/UnregServer" : "/RegServer";
    // posix_spawn takes pointers to writable text, hence the local strings and data() instead of
    // literals.
    char* argv[] = {path.data(), program_switch.data(), nullptr};
    pid_t pid = -1;
    int status = 0;
    // posix_spawn returns its error instead of setting errno, and it does not search PATH.
    if (int error = ::posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv, environ); error != 0) {
        std::fprintf(stderr, "regsvr: cannot start %s: %s\n", program.c_str(), std::strerror(error));
        return tools::Refused;
    }
    ::waitpid(pid, &status, 0);
    // The exit status means something only after a normal exit, so a child ended by a signal is
    // caught first and counts as failed.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "regsvr: %s %s failed.\n", program.c_str(), program_switch.c_str());
        return tools::Refused;
    }
    std::printf("%s %s succeeded.\n", program.c_str(), program_switch.c_str());
    return tools::Done;
}

int run(const std::string& library, bool unregister) {
    if (is_program(library_path(library)))
        return run_program(library, unregister);
    const char* entry_point = unregister ? "DllUnregisterServer" : "DllRegisterServer";
    // RTLD_NOW makes an unresolved symbol fail here, before any registration has begun, and not
    // halfway through the entry point.
    void* handle = dlopen(library_path(library).c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        std::fprintf(stderr, "regsvr: cannot load %s: %s\n", library.c_str(), dlerror());
        return tools::Refused;
    }
    auto call = reinterpret_cast<LPFNREGISTERSERVER>(dlsym(handle, entry_point));
    if (!call) {
        std::fprintf(stderr, "regsvr: %s does not export %s.\n", library.c_str(), entry_point);
        dlclose(handle);
        return tools::Refused;
    }
    // The library must stay loaded until the call returns; the HRESULT is a plain number and
    // outlives dlclose.
    HRESULT hr = call();
    dlclose(handle);
    // FAILED looks at the sign, so success codes other than S_OK, such as S_FALSE, pass.
    if (FAILED(hr)) {
        std::fprintf(stderr, "regsvr: %s in %s failed with 0x%08X: %s\n", entry_point, library.c_str(),
                     static_cast<unsigned>(hr), tools::system_text(static_cast<DWORD>(hr)).c_str());
        return tools::Refused;
    }
    std::printf("%s in %s succeeded.\n", entry_point, library.c_str());
    return tools::Done;
}

} // namespace

int main(int argc, char** argv) {
    CLI::App app{"Registers a server library or program in the registry, or removes its registration\n"
                 "with -u. A program is run with /RegServer or /UnregServer.\n"
                 "Exit codes: 0 done, 1 the library could not be loaded or its entry point is missing\n"
                 "or failed, 2 bad usage."};
    bool unregister = false;
    std::string library;
    app.add_flag("-u,--unregister", unregister, "Call DllUnregisterServer instead of DllRegisterServer");
    app.add_option("LIBRARY", library, "The server library's or program's file")->required();
    // A value here means that the run is already decided, and nothing is loaded or started.
    if (auto exit_code = tools::parse_command_line(app, argc, argv))
        return *exit_code;
    return run(library, unregister);
}
