#include "core/system_messages.h"

#include <ntsys/winerror.h>

#include <algorithm>
#include <array>

namespace ntsys::kernel {

namespace {

struct SystemMessage {
    DWORD code;
    const char* text;
};

#define SYSTEM_MESSAGE(code, text) SystemMessage{static_cast<DWORD>(code), text "\r\n"},
constexpr auto unsorted_messages = std::to_array<SystemMessage>({
#include "core/system_messages.inc"
});
#undef SYSTEM_MESSAGE

constexpr auto sorted_messages = [] {
    auto messages = unsorted_messages;
    std::sort(messages.begin(), messages.end(), [](auto& a, auto& b) { return a.code < b.code; });
    return messages;
}();

const char* lookup(DWORD code) {
    auto found =
        std::lower_bound(sorted_messages.begin(), sorted_messages.end(), code,
                         [](const SystemMessage& message, DWORD wanted) { return message.code < wanted; });
    return found != sorted_messages.end() && found->code == code ? found->text : nullptr;
}

constexpr DWORD win32_facility_mask = 0xFFFF0000u;
constexpr DWORD win32_facility_errors = 0x80070000u;

} // namespace

// A code's own entry wins. Without one, 0x80070005 has the upper half 0x80070000 and is looked up
// again as 5.
const char* system_message_text(DWORD code) {
    if (const char* text = lookup(code))
        return text;
    // An HRESULT made from a Win32 code says what that code says.
    if ((code & win32_facility_mask) == win32_facility_errors)
        return lookup(code & ~win32_facility_mask);
    return nullptr;
}

} // namespace ntsys::kernel
