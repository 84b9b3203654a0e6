/*
 * Fetches the system's text for an error number as UTF-8; both functions fall back on the number
 * when that text is empty, so neither returns an empty string.
 */
#include "error_text.h"

#include "api_error_text.h"

#include <ntsys/text.h>

namespace tools {

std::string system_text(DWORD error) {
    std::string text = ntsys::to_utf8(GetAPIErrorText(static_cast<LONG>(error)));
    return text.empty() ? "error " + std::to_string(error) : text;
}

std::string error_text(DWORD error) {
    std::string text = ntsys::to_utf8(GetAPIErrorText(static_cast<LONG>(error)));
    return "error " + std::to_string(error) + (text.empty() ? "" : ": " + text);
}

} // namespace tools
