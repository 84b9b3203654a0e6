// regsvr: registers or unregisters a server library through its own DllRegisterServer or
// DllUnregisterServer.
#include "api_error_text.h"

#include <ntsys/com.h>
#include <ntsys/text.h>

#include <CLI/CLI.hpp>

#include <dlfcn.h>

#include <cstdio>
#include <string>

namespace {

enum ExitCode { Registered = 0, BadUsage = 1, CannotLoad = 2, NoEntryPoint = 3, EntryPointFailed = 4 };

// A bare file name means the file in the current folder, not one found on the library path.
std::string library_path(const std::string& argument) {
    return argument.find('/') == std::string::npos ? "./" + argument : argument;
}

int run(const std::string& library, bool unregister) {
    const char* entry_point = unregister ? "DllUnregisterServer" : "DllRegisterServer";
    void* handle = dlopen(library_path(library).c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        std::fprintf(stderr, "regsvr: cannot load %s: %s\n", library.c_str(), dlerror());
        return CannotLoad;
    }
    auto call = reinterpret_cast<LPFNREGISTERSERVER>(dlsym(handle, entry_point));
    if (!call) {
        std::fprintf(stderr, "regsvr: %s does not export %s.\n", library.c_str(), entry_point);
        dlclose(handle);
        return NoEntryPoint;
    }
    HRESULT hr = call();
    dlclose(handle);
    if (FAILED(hr)) {
        std::string text = ntsys::to_utf8(GetAPIErrorText(hr));
        std::fprintf(stderr, "regsvr: %s in %s failed with 0x%08X%s%s\n", entry_point, library.c_str(),
                     static_cast<unsigned>(hr), text.empty() ? "." : ": ", text.c_str());
        return EntryPointFailed;
    }
    std::printf("%s in %s succeeded.\n", entry_point, library.c_str());
    return Registered;
}

} // namespace

int main(int argc, char** argv) {
    CLI::App app{"Registers a server library in the registry, or removes its registration with -u.\n"
                 "Exit codes: 0 done, 1 bad usage, 2 library not loadable, 3 entry point missing,\n"
                 "4 the library's entry point failed."};
    bool unregister = false;
    std::string library;
    app.add_flag("-u,--unregister", unregister, "Call DllUnregisterServer instead of DllRegisterServer");
    app.add_option("LIBRARY", library, "The server library's file")->required();
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        return app.exit(error) == 0 ? 0 : BadUsage;
    }
    return run(library, unregister);
}
