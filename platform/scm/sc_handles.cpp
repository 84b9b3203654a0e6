#include "sc_handles.h"

#include <map>
#include <mutex>

namespace ntsys::scm {

namespace {

std::mutex g_mutex;
std::map<std::uintptr_t, ClientHandle> g_handles;
// Aligned like a pointer and far from zero, so that no small integer passes for a handle.
std::uintptr_t g_next_value = 0x5c000;

} // namespace

SC_HANDLE add_handle(ClientHandle handle) {
    std::lock_guard lock(g_mutex);
    std::uintptr_t value = g_next_value;
    g_next_value += 8;
    g_handles.emplace(value, std::move(handle));
    return reinterpret_cast<SC_HANDLE>(value);
}

std::optional<ClientHandle> find_handle(SC_HANDLE value) {
    std::lock_guard lock(g_mutex);
    auto found = g_handles.find(reinterpret_cast<std::uintptr_t>(value));
    if (found == g_handles.end())
        return std::nullopt;
    return found->second;
}

std::optional<ClientHandle> take_handle(SC_HANDLE value) {
    std::lock_guard lock(g_mutex);
    auto found = g_handles.find(reinterpret_cast<std::uintptr_t>(value));
    if (found == g_handles.end())
        return std::nullopt;
    ClientHandle handle = std::move(found->second);
    g_handles.erase(found);
    return handle;
}

} // namespace ntsys::scm
