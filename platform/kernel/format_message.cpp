// FormatMessageA: picks the message text, expands it and stores it the Windows way.
#include "core/system_messages.h"
#include "kernel/message_format.h"
#include "kernel/modules.h"

#include <ntsys/kernel.h>

#include <cstdlib>
#include <cstring>
#include <string>

using namespace ntsys::kernel;

namespace {

// The text to expand: the string itself, the module's message, else the system's. Module texts are
// copied so that a FreeLibrary on another thread cannot pull them away.
// The module's failure is reported only when the system's table is not asked after it.
ntsys::ErrorOr<std::string> message_pattern(DWORD flags, LPCVOID source, DWORD message_id) {
    // FROM_STRING wins over the other source flags, which are then not looked at.
    if (flags & FORMAT_MESSAGE_FROM_STRING) {
        if (!source)
            return ntsys::Error::from_win32(ERROR_INVALID_PARAMETER, "no message string");
        return std::string(static_cast<const char*>(source));
    }
    auto not_found =
        ntsys::Error::from_win32(ERROR_MR_MID_NOT_FOUND, "message " + std::to_string(message_id));
    // This stays the result when no source is asked at all, as with FROM_HMODULE, a null source
    // and no FROM_SYSTEM.
    ntsys::ErrorOr<std::string> text = not_found;
    if ((flags & FORMAT_MESSAGE_FROM_HMODULE) && source) {
        text = module_message(static_cast<HMODULE>(const_cast<void*>(source)), message_id);
        if (!text.is_error())
            return text;
    }
    if (flags & FORMAT_MESSAGE_FROM_SYSTEM) {
        if (const char* system_text = system_message_text(message_id))
            return std::string(system_text);
        return not_found;
    }
    return text;
}

// Decides how the inserts get their values. With FORMAT_MESSAGE_ARGUMENT_ARRAY the same pointer is
// read as an array of DWORD_PTR. Only the va_list case needs the pattern, since nothing but the
// insert formats tells the types to read.
ntsys::ErrorOr<MessageArguments> message_arguments(DWORD flags, va_list* arguments,
                                                   std::string_view pattern) {
    if (!arguments || (flags & FORMAT_MESSAGE_IGNORE_INSERTS))
        return MessageArguments::none();
    if (flags & FORMAT_MESSAGE_ARGUMENT_ARRAY)
        return MessageArguments::from_array(reinterpret_cast<const DWORD_PTR*>(arguments));
    return MessageArguments::from_va_list(arguments, pattern);
}

DWORD fail(DWORD error) {
    SetLastError(error);
    return 0;
}

// Returns the text's length without its zero. With ALLOCATE_BUFFER, buffer is really the address
// of a pointer that receives a LocalAlloc block, which the caller releases with LocalFree. There
// size is a minimum: for a 5-character text, 100 allocates 100 bytes and 0 allocates 6.
DWORD store_message(const std::string& text, DWORD flags, LPSTR buffer, DWORD size) {
    if (flags & FORMAT_MESSAGE_ALLOCATE_BUFFER) {
        SIZE_T bytes = std::max<SIZE_T>(size, text.size() + 1);
        auto* allocated = static_cast<char*>(LocalAlloc(LMEM_FIXED, bytes));
        if (!allocated)
            return fail(ERROR_NOT_ENOUGH_MEMORY);
        std::memcpy(allocated, text.c_str(), text.size() + 1);
        *reinterpret_cast<LPSTR*>(buffer) = allocated;
        return static_cast<DWORD>(text.size());
    }
    // The zero counts too, so a 5-character text needs a size of 6. On failure the buffer is left
    // untouched.
    if (text.size() + 1 > size)
        return fail(ERROR_INSUFFICIENT_BUFFER);
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    return static_cast<DWORD>(text.size());
}

} // namespace

extern "C" DWORD FormatMessageA(DWORD dwFlags, LPCVOID lpSource, DWORD dwMessageId, DWORD, LPSTR lpBuffer,
                                DWORD nSize, va_list* Arguments) {
    // Both modes write through this pointer: the text itself, or the address of the allocated
    // block.
    if (!lpBuffer)
        return fail(ERROR_INVALID_PARAMETER);
    auto pattern = message_pattern(dwFlags, lpSource, dwMessageId);
    if (pattern.is_error())
        return fail(pattern.error().win32_code());
    // The pattern has to be known first, because the va_list is read by its formats.
    auto arguments = message_arguments(dwFlags, Arguments, pattern.value());
    if (arguments.is_error())
        return fail(arguments.error().win32_code());
    auto text = expand_message(pattern.value(), dwFlags, arguments.value());
    if (text.is_error())
        return fail(text.error().win32_code());
    return store_message(text.value(), dwFlags, lpBuffer, nSize);
}
