#include "daemon/registry/key_access.h"

namespace ntsys::daemon {

REGSAM key_access_of(REGSAM desired, Writable writable) {
    REGSAM access =
        desired & ~(GENERIC_READ | GENERIC_WRITE | GENERIC_EXECUTE | GENERIC_ALL | maximum_allowed);
    if (desired & GENERIC_READ)
        access |= KEY_READ;
    if (desired & GENERIC_WRITE)
        access |= KEY_WRITE;
    if (desired & GENERIC_EXECUTE)
        access |= KEY_EXECUTE;
    if (desired & GENERIC_ALL)
        access |= KEY_ALL_ACCESS;
    // Only this request depends on writable; an explicit GENERIC_WRITE becomes KEY_WRITE either
    // way.
    if (desired & maximum_allowed)
        access |= writable == Writable::Yes ? KEY_ALL_ACCESS : KEY_READ;
    return access;
}

} // namespace ntsys::daemon
