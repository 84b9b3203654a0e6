#include "daemon/scm/access_rights.h"

#include <ntsys/scm.h>

namespace ntsys::daemon {

namespace {

struct GenericMapping {
    DWORD read;
    DWORD write;
    DWORD execute;
    DWORD all;
};

constexpr GenericMapping manager_mapping = {
    STANDARD_RIGHTS_READ | SC_MANAGER_ENUMERATE_SERVICE | SC_MANAGER_QUERY_LOCK_STATUS,
    STANDARD_RIGHTS_WRITE | SC_MANAGER_CREATE_SERVICE | SC_MANAGER_MODIFY_BOOT_CONFIG,
    STANDARD_RIGHTS_EXECUTE | SC_MANAGER_CONNECT | SC_MANAGER_LOCK,
    SC_MANAGER_ALL_ACCESS,
};

constexpr GenericMapping service_mapping = {
    STANDARD_RIGHTS_READ | SERVICE_QUERY_CONFIG | SERVICE_QUERY_STATUS | SERVICE_INTERROGATE |
        SERVICE_ENUMERATE_DEPENDENTS,
    STANDARD_RIGHTS_WRITE | SERVICE_CHANGE_CONFIG,
    STANDARD_RIGHTS_EXECUTE | SERVICE_START | SERVICE_STOP | SERVICE_PAUSE_CONTINUE |
        SERVICE_USER_DEFINED_CONTROL,
    SERVICE_ALL_ACCESS,
};

} // namespace

DWORD map_generic_rights(ScmObject object, DWORD requested) {
    const GenericMapping& mapping = object == ScmObject::Manager ? manager_mapping : service_mapping;
    // The generic bits are taken out and replaced by what they stand for; other bits pass through
    // unchanged. GENERIC_READ | SERVICE_START on a service thus becomes the read set plus
    // SERVICE_START.
    DWORD mapped = requested & ~(GENERIC_READ | GENERIC_WRITE | GENERIC_EXECUTE | GENERIC_ALL);
    if (requested & GENERIC_READ)
        mapped |= mapping.read;
    if (requested & GENERIC_WRITE)
        mapped |= mapping.write;
    if (requested & GENERIC_EXECUTE)
        mapped |= mapping.execute;
    if (requested & GENERIC_ALL)
        mapped |= mapping.all;
    return mapped;
}

// Close to each read mapping, with SYNCHRONIZE added and, for the manager, SC_MANAGER_CONNECT,
// which the table has under execute. Starting, stopping and changing services are left out, as is
// SC_MANAGER_LOCK.
DWORD read_only_rights(ScmObject object) {
    if (object == ScmObject::Manager)
        return READ_CONTROL | SYNCHRONIZE | SC_MANAGER_CONNECT | SC_MANAGER_ENUMERATE_SERVICE |
               SC_MANAGER_QUERY_LOCK_STATUS;
    return READ_CONTROL | SYNCHRONIZE | SERVICE_QUERY_CONFIG | SERVICE_QUERY_STATUS | SERVICE_INTERROGATE |
           SERVICE_ENUMERATE_DEPENDENTS;
}

} // namespace ntsys::daemon
