// regsvr: registers or unregisters a server library through its own DllRegisterServer or
// DllUnregisterServer.
#include "common/command_line.h"
#include "common/error_text.h"

#include <ntsys/com.h>

#include <dlfcn.h>

#include <cstdio>
#include <string>

namespace {

// A bare file name means the file in the current folder, not one found on the library path.
std::string library_path(const std::string& argument) {
    return argument.find('/') == std::string::npos ? "./" + argument : argument;
}

int run(const std::string& library, bool unregister) {
    const char* entry_point = unregister ? "DllUnregisterServer" : "DllRegisterServer";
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
    HRESULT hr = call();
    dlclose(handle);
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
    CLI::App app{"Registers a server library in the registry, or removes its registration with -u.\n"
                 "Exit codes: 0 done, 1 the library could not be loaded or its entry point is missing\n"
                 "or failed, 2 bad usage."};
    bool unregister = false;
    std::string library;
    app.add_flag("-u,--unregister", unregister, "Call DllUnregisterServer instead of DllRegisterServer");
    app.add_option("LIBRARY", library, "The server library's file")->required();
    if (auto exit_code = tools::parse_command_line(app, argc, argv))
        return *exit_code;
    return run(library, unregister);
}
