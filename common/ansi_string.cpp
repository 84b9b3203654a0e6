/*
 * Checks for null first, because a string_view can't be built from it.
 */
#include "ansi_string.h"

#include <ntsys/text.h>

#include <string_view>

std::u16string StringFromAnsiPointer(LPCSTR pointer) {
    if (!pointer)
        return {};
    return ntsys::to_utf16(std::string_view(pointer));
}
