#include "error_text.h"

#include "api_error_text.h"

#include "visible_text.h"

#include <ntsys/net.h>
#include <ntsys/text.h>

#include <cstdio>

namespace tools {

std::string system_text(DWORD error) {
    std::string text = ntsys::to_utf8(GetAPIErrorText(static_cast<LONG>(error)));
    return text.empty() ? "error " + std::to_string(error) : text;
}

std::string error_text(DWORD error) {
    std::string text = ntsys::to_utf8(GetAPIErrorText(static_cast<LONG>(error)));
    return "error " + std::to_string(error) + (text.empty() ? "" : ": " + text);
}

void print_remote_shell_message() {
    std::string text(NtsysGetRemoteShellMessage(nullptr, 0), '\0');
    if (text.empty())
        return;
    text.resize(NtsysGetRemoteShellMessage(text.data(), static_cast<DWORD>(text.size() + 1)));
    text = visible(text, LineBreaks::Kept);
    std::fputs(text.c_str(), stderr);
    if (text.back() != '\n')
        std::fputc('\n', stderr);
}

} // namespace tools
