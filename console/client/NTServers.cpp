/*
 * Builds an array of server names from one NetServerEnum call at level 101. The local name is
 * fetched first and upper-cased; then each record's name is read, compared with it regardless of
 * case and stored under a 1-based index. A failed enumeration takes the same path with a count of
 * zero, so the caller gets an array either way.
 */
#include "NTServers.h"

#include <ntsys/kernel.h>
#include <ntsys/net.h>
#include <ntsys/text.h>

#include <algorithm>
#include <cstring>
#include <cwctype>

namespace helmdesk {

namespace {

std::u16string trimmed(std::u16string text) {
    auto blank = [](char16_t c) { return c == u' '; };
    while (!text.empty() && blank(text.back()))
        text.pop_back();
    auto first = std::find_if_not(text.begin(), text.end(), blank);
    return std::u16string(first, text.end());
}

std::u16string upper(std::u16string text) {
    for (char16_t& c : text)
        c = static_cast<char16_t>(std::towupper(c));
    return text;
}

// The local name as the computer name call gives it; 512 blanks, which match no entry, when it fails.
std::u16string local_name() {
    char buffer[512];
    std::memset(buffer, ' ', sizeof(buffer));
    DWORD size = sizeof(buffer);
    // The size goes in as the capacity and comes back as the length without the terminating zero.
    if (!GetComputerNameA(buffer, &size))
        return std::u16string(512, u' ');
    return trimmed(ntsys::to_utf16(std::string_view(buffer, size)));
}

// The name a record points to, through a buffer of 513 bytes, cut at its first zero.
std::u16string name_of(const SERVER_INFO_101& record) {
    char16_t name[513 / sizeof(char16_t) + 1] = {};
    if (!record.sv101_name)
        return {};
    size_t length = std::char_traits<char16_t>::length(record.sv101_name);
    // The cap is 256 of the 257 elements, so the last one stays zero and a longer name is cut to
    // 256 characters.
    size_t copied = std::min(length + 1, sizeof(name) / sizeof(char16_t) - 1);
    std::memcpy(name, record.sv101_name, copied * sizeof(char16_t));
    return std::u16string(name, std::char_traits<char16_t>::length(name));
}

} // namespace

Variant NTServers::GetServers() const {
    std::u16string local = upper(local_name());
    LPBYTE buffer = nullptr;
    DWORD read = 0;
    DWORD total = 0;
    NET_API_STATUS status = NetServerEnum(nullptr, 101, &buffer, MAX_PREFERRED_LENGTH, &read, &total,
                                          SV_TYPE_NT, nullptr, nullptr);
    // ERROR_MORE_DATA still delivers the entries read so far, so a partial list is kept.
    if ((status != NERR_Success && status != ERROR_MORE_DATA) || !buffer)
        read = 0;
    VariantArray list({{1, static_cast<std::int32_t>(read)}});
    for (DWORD i = 0; i < read; ++i) {
        SERVER_INFO_101 record;
        // The copied record's name still points into the buffer, which therefore must not be freed
        // before the loop ends.
        std::memcpy(&record, buffer + i * sizeof(SERVER_INFO_101), sizeof(record));
        std::u16string text = name_of(record);
        if (upper(text) == local)
            text += u" (Local)";
        *list.at({static_cast<std::int32_t>(i + 1)}) = Variant(std::move(text));
    }
    NetApiBufferFree(buffer);
    return Variant(std::move(list));
}

} // namespace helmdesk
