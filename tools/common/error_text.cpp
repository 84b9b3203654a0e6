#include "error_text.h"

#include "api_error_text.h"

#include "visible_text.h"

#include <ntsys/net.h>
#include <ntsys/sc_handle.h>
#include <ntsys/scm.h>
#include <ntsys/text.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace tools {

std::string system_text(DWORD error) {
    std::string text = ntsys::to_utf8(GetAPIErrorText(static_cast<LONG>(error)));
    return text.empty() ? "error " + std::to_string(error) : text;
}

std::string error_text(DWORD error) {
    std::string text = ntsys::to_utf8(GetAPIErrorText(static_cast<LONG>(error)));
    return "error " + std::to_string(error) + (text.empty() ? "" : ": " + text);
}

namespace {

// The daemon's program beside this tool, as installed and as built.
std::string daemon_beside_me() {
    std::error_code error;
    auto own = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::string("ntsysd") : (own.parent_path() / "ntsysd").string();
}

void print_how_to_start_daemon() {
    const char* root = std::getenv("NTSYS_ROOT");
    if (root == nullptr || *root == '\0')
        return;
    // This computer's daemon answers: what could not be reached is another computer, and starting a
    // daemon here would not mend it.
    ntsys::ScHandle local(OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT));
    if (local)
        return;
    std::fprintf(
        stderr,
        "No daemon answers for the instance in NTSYS_ROOT=%s. Start one with:\n  %s --root %s --daemonize\n",
        visible(root).c_str(), daemon_beside_me().c_str(), visible(root).c_str());
}

} // namespace

void print_failure_detail(DWORD error) {
    std::string text(NtsysGetRemoteShellMessage(nullptr, 0), '\0');
    if (text.empty()) {
        if (error == RPC_S_SERVER_UNAVAILABLE)
            print_how_to_start_daemon();
        return;
    }
    text.resize(NtsysGetRemoteShellMessage(text.data(), static_cast<DWORD>(text.size() + 1)));
    text = visible(text, LineBreaks::Kept);
    std::fputs(text.c_str(), stderr);
    if (text.back() != '\n')
        std::fputc('\n', stderr);
}

} // namespace tools
