/*
 * Keeps one table for the whole process, from SC_HANDLE values to client handles; the functions
 * forward to it, casting between the opaque handle type and the integer the table works with.
 */
#include "scm/sc_handles.h"

namespace ntsys::scm {

namespace {

client::HandleTable<HandleKind> g_handles(0x5c000);

} // namespace

SC_HANDLE add_handle(ClientHandle handle) {
    return reinterpret_cast<SC_HANDLE>(g_handles.add(std::move(handle)));
}

std::optional<ClientHandle> find_handle(SC_HANDLE value) {
    return g_handles.find(reinterpret_cast<std::uintptr_t>(value));
}

bool replace_handle(SC_HANDLE value, ClientHandle handle) {
    return g_handles.replace(reinterpret_cast<std::uintptr_t>(value), std::move(handle));
}

std::optional<ClientHandle> take_handle(SC_HANDLE value) {
    return g_handles.take(reinterpret_cast<std::uintptr_t>(value));
}

} // namespace ntsys::scm
