// Expands a message text: the inserts %1..%99 (with an optional !printf-format!), the escapes %0 %n %r
// %t %% and the line-width rules of FormatMessageA.
#pragma once

#include "core/error.h"

#include <ntsys/types.h>

#include <cstdarg>
#include <string>
#include <string_view>
#include <vector>

namespace ntsys::kernel {

// The values of the inserts: an array of pointer-sized values, or values read from a va_list.
class MessageArguments {
  public:
    static MessageArguments none() { return MessageArguments(); }
    static MessageArguments from_array(const DWORD_PTR* values);
    // Reads as many values as the pattern's highest insert needs, each with the type its format names.
    static ErrorOr<MessageArguments> from_va_list(va_list* list, std::string_view pattern);

    bool available() const { return m_array || !m_read.empty(); }
    DWORD_PTR value(int index) const;

  private:
    const DWORD_PTR* m_array = nullptr; // The caller's array, when given one.
    std::vector<DWORD_PTR> m_read;      // Values taken from a va_list, insert 1 first.
};

// Flags are FormatMessageA's: FORMAT_MESSAGE_IGNORE_INSERTS and the width in the low byte count here.
ErrorOr<std::string> expand_message(std::string_view pattern, DWORD flags, const MessageArguments& arguments);

} // namespace ntsys::kernel
