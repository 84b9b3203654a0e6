/*
 * Finds class objects in in-process server libraries, keeping one table entry for each path. A
 * request loads its library on first use, records the handle with its entry points, then asks the
 * library itself for the class object. A separate sweep closes the libraries that agree to go.
 * Both run under the table's one mutex.
 */
#include "com/server_library.h"

#include <dlfcn.h>

#include <map>
#include <mutex>

namespace ntsys::com {

namespace {

struct LoadedLibrary {
    void* handle = nullptr; // From dlopen.
    LPFNGETCLASSOBJECT get_class_object = nullptr;
    LPFNCANUNLOADNOW can_unload_now = nullptr; // Null when the library does not export it.
};

// Loaded libraries by path; guarded by the mutex, since any thread may create objects.
struct Libraries {
    std::mutex mutex;
    std::map<std::string, LoadedLibrary> by_path;
};

Libraries& libraries() {
    static Libraries instance;
    return instance;
}

HRESULT load(const std::string& path, LoadedLibrary& out) {
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle)
        return CO_E_DLLNOTFOUND;
    auto get = reinterpret_cast<LPFNGETCLASSOBJECT>(dlsym(handle, "DllGetClassObject"));
    if (!get) {
        dlclose(handle);
        return CO_E_ERRORINDLL;
    }
    out = {handle, get, reinterpret_cast<LPFNCANUNLOADNOW>(dlsym(handle, "DllCanUnloadNow"))};
    return S_OK;
}

} // namespace

HRESULT get_class_object_from(const std::string& path, REFCLSID clsid, REFIID riid, void** ppv) {
    Libraries& all = libraries();
    // Held across the library's own export too, so that free_unused_libraries on another thread
    // cannot close the library while its code runs.
    std::lock_guard guard(all.mutex);
    auto found = all.by_path.find(path);
    if (found == all.by_path.end()) {
        LoadedLibrary library;
        // A failed load leaves no entry, so the next request for the path tries again.
        if (HRESULT hr = load(path, library); FAILED(hr))
            return hr;
        found = all.by_path.emplace(path, library).first;
    }
    return found->second.get_class_object(clsid, riid, ppv);
}

void free_unused_libraries() {
    Libraries& all = libraries();
    std::lock_guard guard(all.mutex);
    for (auto it = all.by_path.begin(); it != all.by_path.end();) {
        // A library without DllCanUnloadNow cannot agree to go, so it stays loaded.
        if (it->second.can_unload_now && it->second.can_unload_now() == S_OK) {
            dlclose(it->second.handle);
            it = all.by_path.erase(it);
        } else {
            ++it;
        }
    }
}

} // namespace ntsys::com
