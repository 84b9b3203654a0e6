// NetServerEnum and NetApiBufferFree: the browse list, in one allocated block of records and names.
#include "client/daemon_connection.h"
#include "net/domain_computers.h"

#include <ntsys/net.h>
#include <ntsys/text.h>

#include <strings.h>

#include <cstdlib>
#include <cstring>

using namespace ntsys;

namespace {

// Every computer is reported with these same bits, so they also decide whether a requested type
// matches at all.
constexpr DWORD listed_type = SV_TYPE_WORKSTATION | SV_TYPE_SERVER | SV_TYPE_NT;

std::string utf8_of(LPCWSTR text) {
    if (!text)
        return {};
    return to_utf8(std::u16string_view(text));
}

// Anything but 100 is taken as 101; NetServerEnum has refused other levels before.
size_t record_size(DWORD level) {
    return level == 100 ? sizeof(SERVER_INFO_100) : sizeof(SERVER_INFO_101);
}

// In bytes, with the terminating zero.
size_t name_size(const std::u16string& name) {
    return (name.size() + 1) * sizeof(WCHAR);
}

// Records first, then the names they point to; an empty comment shares one zero at the end.
LPBYTE pack(DWORD level, const std::vector<std::u16string>& names) {
    // With 16-byte records, the names "AB" and "C" at level 100 take 32 + 6 + 4 bytes and 2 for
    // the shared zero, 44 in all. One block for everything lets the caller release it with a
    // single NetApiBufferFree.
    size_t records = record_size(level) * names.size();
    size_t total = records + sizeof(WCHAR);
    for (const auto& name : names)
        total += name_size(name);
    // The block is zeroed, so the shared zero at its end needs no writing. The size is never 0, so
    // null can only mean that memory ran out.
    auto* block = static_cast<LPBYTE>(std::calloc(1, total));
    if (!block)
        return nullptr;
    auto* text = reinterpret_cast<WCHAR*>(block + records);
    for (size_t i = 0; i < names.size(); ++i) {
        std::memcpy(text, names[i].c_str(), name_size(names[i]));
        if (level == 100) {
            reinterpret_cast<SERVER_INFO_100*>(block)[i] = {PLATFORM_ID_NT, text};
        } else {
            auto& record = reinterpret_cast<SERVER_INFO_101*>(block)[i];
            record = {PLATFORM_ID_NT, text, 4, 0, listed_type, nullptr};
        }
        text += names[i].size() + 1;
    }
    // After the loop above, text stands just behind the last name, on the shared zero. The
    // comments can be set only now, once that position is known.
    if (level == 101) {
        for (size_t i = 0; i < names.size(); ++i)
            reinterpret_cast<SERVER_INFO_101*>(block)[i].sv101_comment = text;
    }
    return block;
}

} // namespace

extern "C" NET_API_STATUS NetServerEnum(LPCWSTR servername, DWORD level, LPBYTE* bufptr, DWORD prefmaxlen,
                                        LPDWORD entriesread, LPDWORD totalentries, DWORD servertype,
                                        LPCWSTR domain, LPDWORD resume_handle) {
    // The resume handle alone may be null. The outputs are cleared right after this, so each later
    // error leaves the caller with no buffer and zero counts.
    if (!bufptr || !entriesread || !totalentries)
        return ERROR_INVALID_PARAMETER;
    *bufptr = nullptr;
    *entriesread = 0;
    *totalentries = 0;
    if (level != 100 && level != 101)
        return ERROR_INVALID_LEVEL;
    net::DomainList list;
    if (DWORD error = net::read_domain_list(list); error != ERROR_SUCCESS)
        return error;
    // An empty name means the local computer, which read_domain_list puts at the front; no other
    // server can be asked.
    std::string server = client::computer_part(utf8_of(servername).c_str());
    if (!server.empty() && ::strcasecmp(server.c_str(), list.computers.front().c_str()) != 0)
        return ERROR_NOT_SUPPORTED;
    std::string wanted_domain = utf8_of(domain);
    if (!wanted_domain.empty() && ::strcasecmp(wanted_domain.c_str(), list.domain.c_str()) != 0)
        return ERROR_NO_BROWSER_SERVERS_FOUND;
    std::vector<std::u16string> names;
    // A type without any of the listed bits is no error: the list stays empty and the call
    // succeeds with zero entries.
    if ((servertype & listed_type) != 0) {
        for (const auto& computer : list.computers)
            names.push_back(to_utf16(computer));
    }
    // The handle is a position in the list, which is built anew on each call, and is capped at its
    // end. The total counts what remains from there: with five computers and handle 2 it is 3.
    size_t first = resume_handle ? std::min<size_t>(*resume_handle, names.size()) : 0;
    names.erase(names.begin(), names.begin() + static_cast<std::ptrdiff_t>(first));
    *totalentries = static_cast<DWORD>(names.size());
    // As many records as fit the preferred length, at least one.
    size_t fitting = names.size();
    if (prefmaxlen != MAX_PREFERRED_LENGTH) {
        size_t used = 0;
        fitting = 0;
        // The first record is taken whatever its size, so a caller that resumes always moves on.
        // With 16-byte records and names of four characters each entry takes 26 bytes; a preferred
        // length of 60 admits two, as a third would make 78.
        while (fitting < names.size() &&
               (fitting == 0 || used + record_size(level) + name_size(names[fitting]) <= prefmaxlen)) {
            used += record_size(level) + name_size(names[fitting]);
            ++fitting;
        }
    }
    bool more = fitting < names.size();
    names.resize(fitting);
    *bufptr = pack(level, names);
    if (!*bufptr)
        return ERROR_NOT_ENOUGH_MEMORY;
    *entriesread = static_cast<DWORD>(names.size());
    // Points to the first entry not yet returned, or back to 0 when the list is finished.
    if (resume_handle)
        *resume_handle = more ? static_cast<DWORD>(first + fitting) : 0;
    return more ? ERROR_MORE_DATA : NERR_Success;
}

// Matches the calloc in pack; a null pointer is accepted and does nothing.
extern "C" NET_API_STATUS NetApiBufferFree(LPVOID Buffer) {
    std::free(Buffer);
    return NERR_Success;
}
