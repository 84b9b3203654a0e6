/*
 * Walks a buffer record by record, taking each record's length as the step to the next, and
 * accepts it only if the walk ends exactly at the buffer's end. The fixed header is copied out and
 * its length checked first, because the later checks of trailer, texts, SID, data and strings all
 * measure against that length. The first mismatch refuses the whole buffer.
 */
#include "eventlog/record_check.h"

#include <ntsys/eventlog.h>

#include <cstdint>
#include <cstring>

namespace ntsys::eventlog {

bool sound_records(const std::string& records) {
    constexpr std::uint64_t header = sizeof(EVENTLOGRECORD);
    const char* bytes = records.data();
    std::uint64_t at = 0;
    while (at < records.size()) {
        EVENTLOGRECORD h;
        if (records.size() - at < header + sizeof(DWORD))
            return false;
        std::memcpy(&h, bytes + at, sizeof h);
        // The least length leaves room for two empty texts, one zero byte each, and the trailer.
        // It also keeps the subtraction of the trailer from wrapping and makes the walk advance.
        if (h.Length < header + 2 + sizeof(DWORD) || h.Length > records.size() - at || h.Length % 4 != 0 ||
            h.Reserved != NTSYS_EVENTLOG_SIGNATURE)
            return false;
        DWORD trailer;
        std::memcpy(&trailer, bytes + at + h.Length - sizeof trailer, sizeof trailer);
        const char* record = bytes + at;
        std::uint64_t end = h.Length - sizeof trailer; // Where the parts must stop.
        // The texts from `from` on: `count` of them, each ending with its zero before `end`.
        auto texts_end = [&](std::uint64_t from, std::uint64_t count) -> std::uint64_t {
            for (; count > 0; --count) {
                if (from >= end)
                    return 0;
                const void* zero = std::memchr(record + from, '\0', end - from);
                if (!zero)
                    return 0;
                from = static_cast<std::uint64_t>(static_cast<const char*>(zero) - record) + 1;
            }
            return from;
        };
        auto inside = [&](std::uint64_t offset, std::uint64_t length) {
            // The subtraction comes after offset <= end, so it cannot wrap.
            return offset >= header && offset <= end && length <= end - offset;
        };
        if (trailer != h.Length || texts_end(header, 2) == 0 || !inside(h.UserSidOffset, h.UserSidLength) ||
            !inside(h.DataOffset, h.DataLength) || !inside(h.StringOffset, 0) ||
            (h.NumStrings > 0 && texts_end(h.StringOffset, h.NumStrings) == 0))
            return false;
        at += h.Length;
    }
    // An empty buffer never enters the loop and is refused here.
    return !records.empty();
}

} // namespace ntsys::eventlog
