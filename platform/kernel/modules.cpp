/*
 * Keeps a table of loaded modules, keyed by handles that are the addresses of their Module
 * objects. Loading finds the file, opens its code unless only data is wanted, reads the message
 * table from the file and enters the module. Messages, symbols, paths and unloading all start by
 * looking up the handle under one mutex. A handle is compared as a key before anything is read
 * through it, so an unknown one ends in ERROR_INVALID_HANDLE.
 */
#include "kernel/modules.h"

#include "core/system.h"
#include "core/windows_command_line.h"
#include "kernel/elf_section.h"
#include "kernel/message_table.h"

#include <ntsys/kernel.h>

#include <dlfcn.h>
#include <link.h>
#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

namespace ntsys::kernel {

namespace {

struct Module {
    std::string path;                  // The file as found, made absolute.
    void* code = nullptr;              // The dlopen handle; null for a library loaded as data.
    std::optional<MessageTable> table; // Its message table, when it has one.
};

std::mutex g_modules_mutex;                               // Guards g_modules.
std::map<const void*, std::unique_ptr<Module>> g_modules; // Every module handed out, by its handle.

bool is_file(const std::string& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

// Also resolves symbolic links. When realpath fails, the path comes back as given.
std::string absolute(const std::string& path) {
    char resolved[PATH_MAX];
    return ::realpath(path.c_str(), resolved) ? std::string(resolved) : path;
}

// A bare name is looked for beside the program, then in the current folder; empty when not found.
std::string find_library_file(const std::string& name) {
    // A name with a slash is taken as a path and is not searched for in any folder.
    if (name.find('/') != std::string::npos)
        return is_file(name) ? absolute(name) : std::string();
    auto folders = command_line::program_search_folders();
    folders.resize(std::min<size_t>(folders.size(), 2)); // The system's own search comes after these.
    for (const auto& folder : folders) {
        if (std::string candidate = folder + "/" + name; is_file(candidate))
            return absolute(candidate);
    }
    return {};
}

// Separates two outcomes: an empty optional when the file has no table section, and an error when
// the file cannot be read or its table is malformed.
ErrorOr<std::optional<MessageTable>> read_message_table(const std::string& path) {
    auto section = TRY(read_elf_section(path, message_table_section));
    if (!section)
        return std::optional<MessageTable>();
    return std::optional<MessageTable>(TRY(MessageTable::decode(std::move(*section))));
}

// The map takes ownership. The handle is taken first because module is null after the move. Each
// load makes a new Module, so loading one file twice gives two handles, each with its own
// FreeLibrary.
HMODULE hand_out(std::unique_ptr<Module> module) {
    std::lock_guard lock(g_modules_mutex);
    auto handle = reinterpret_cast<HMODULE>(module.get());
    g_modules.emplace(handle, std::move(module));
    return handle;
}

HMODULE fail(DWORD error) {
    SetLastError(error);
    return nullptr;
}

} // namespace

ErrorOr<std::string> module_message(HMODULE handle, DWORD id) {
    std::lock_guard lock(g_modules_mutex);
    auto found = g_modules.find(handle);
    if (found == g_modules.end())
        return Error::from_win32(ERROR_INVALID_HANDLE, "no loaded module");
    const auto& table = found->second->table;
    // A module without a table and a table without the id give the same error. The text is copied
    // while the lock is held, because the view points into the module's table.
    if (auto text = table ? table->find(id) : std::nullopt)
        return std::string(*text);
    return Error::from_win32(ERROR_MR_MID_NOT_FOUND, "message " + std::to_string(id));
}

} // namespace ntsys::kernel

using namespace ntsys::kernel;

namespace {

constexpr DWORD data_file_flags =
    LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_DATAFILE_EXCLUSIVE | LOAD_LIBRARY_AS_IMAGE_RESOURCE;

// Loads the code; the system's search for libraries applies when no file was found here.
void* open_code(const std::string& found, const char* name) {
    return ::dlopen(found.empty() ? name : found.c_str(), RTLD_NOW | RTLD_LOCAL);
}

// When dlopen did the searching, the link map tells which file it chose. An empty result means
// that the file is not known, and then no message table is read.
std::string loaded_path(void* code, const std::string& found) {
    if (!found.empty())
        return found;
    link_map* map = nullptr;
    return ::dlinfo(code, RTLD_DI_LINKMAP, &map) == 0 && map && map->l_name ? absolute(map->l_name)
                                                                            : std::string();
}

} // namespace

extern "C" HMODULE LoadLibraryExA(LPCSTR lpLibFileName, HANDLE hFile, DWORD dwFlags) {
    if (!lpLibFileName || !*lpLibFileName || hFile)
        return fail(ERROR_INVALID_PARAMETER);
    bool as_data = dwFlags & data_file_flags;
    auto module = std::make_unique<Module>();
    std::string found = find_library_file(lpLibFileName);
    // Only a data load ends here; for code, dlopen can still find the library by its bare name.
    if (as_data && found.empty())
        return fail(ERROR_FILE_NOT_FOUND);
    if (!as_data) {
        module->code = open_code(found, lpLibFileName);
        // If a file was found but dlopen refused it, the error speaks of its format, otherwise of
        // a missing module.
        if (!module->code)
            return fail(found.empty() ? ERROR_MOD_NOT_FOUND : ERROR_BAD_FORMAT);
    }
    // For a data load code is null, but found is not empty by now, so dlinfo is not reached.
    module->path = loaded_path(module->code, found);
    if (!module->path.empty()) {
        auto table = read_message_table(module->path);
        // A bad table makes a data load fail, while a code load goes on without messages because
        // its functions remain usable. A data load has no dlopen handle to close here.
        if (table.is_error() && as_data)
            return fail(table.error().win32_code());
        if (!table.is_error())
            module->table = std::move(table.value());
    }
    return hand_out(std::move(module));
}

extern "C" HMODULE LoadLibraryA(LPCSTR lpLibFileName) {
    return LoadLibraryExA(lpLibFileName, nullptr, 0);
}

extern "C" BOOL FreeLibrary(HMODULE hLibModule) {
    // The module is taken out of the table under the lock but closed after it is released.
    // Destructors run by dlclose may call functions here that take the same mutex, which is not
    // recursive. A second call with this handle no longer finds it.
    std::unique_ptr<Module> module;
    {
        std::lock_guard lock(g_modules_mutex);
        auto found = g_modules.find(hLibModule);
        if (found == g_modules.end()) {
            SetLastError(ERROR_INVALID_HANDLE);
            return FALSE;
        }
        module = std::move(found->second);
        g_modules.erase(found);
    }
    if (module->code)
        ::dlclose(module->code);
    return TRUE;
}

extern "C" void* GetProcAddress(HMODULE hModule, LPCSTR lpProcName) {
    void* code = nullptr;
    {
        std::lock_guard lock(g_modules_mutex);
        auto found = g_modules.find(hModule);
        // A module loaded as data has no code, so it ends in the same error as an unknown handle.
        code = found == g_modules.end() ? nullptr : found->second->code;
    }
    if (!code || !lpProcName) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    void* address = ::dlsym(code, lpProcName);
    if (!address)
        SetLastError(ERROR_PROC_NOT_FOUND);
    return address;
}

namespace {

DWORD store_path(const std::string& path, LPSTR buffer, DWORD size) {
    if (size == 0 || !buffer) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    // A path that does not fit is cut, still zero-terminated, and the full size is reported.
    size_t copied = std::min<size_t>(path.size(), size - 1);
    std::memcpy(buffer, path.data(), copied);
    buffer[copied] = '\0';
    // A 6-character path with size 4 stores 3 characters and a zero and returns 4; with size 7 it
    // fits and returns 6. A full copy returns less than size, so a result equal to size means the
    // path was cut.
    if (copied < path.size()) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return size;
    }
    return static_cast<DWORD>(copied);
}

} // namespace

extern "C" DWORD GetModuleFileNameA(HMODULE hModule, LPSTR lpFilename, DWORD nSize) {
    std::string path;
    // A null handle stands for the running program, which has no entry in the table.
    if (!hModule) {
        path = ntsys::system::executable_path();
    } else {
        std::lock_guard lock(g_modules_mutex);
        auto found = g_modules.find(hModule);
        if (found == g_modules.end()) {
            SetLastError(ERROR_INVALID_HANDLE);
            return 0;
        }
        path = found->second->path;
    }
    return store_path(path, lpFilename, nSize);
}
