/*
 * Opens the manager with SC_MANAGER_ALL_ACCESS, so a caller lacking that right gets an empty
 * handle.
 */
#include "ScHandle.h"

#include <ntsys/text.h>

namespace helmdesk {

ScHandle open_manager(const std::u16string& computer_name) {
    std::string name = ntsys::to_utf8(computer_name);
    return ScHandle(
        OpenSCManagerA(computer_name.empty() ? nullptr : name.c_str(), nullptr, SC_MANAGER_ALL_ACCESS));
}

} // namespace helmdesk
