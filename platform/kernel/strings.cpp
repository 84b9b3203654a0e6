// Text and memory helpers as the suite calls them on raw pointers, and environment references.
#include <ntsys/kernel.h>

#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

extern char** environ;

// A null pointer counts as empty text.
extern "C" int lstrlenA(LPCSTR lpString) {
    return lpString ? static_cast<int>(std::strlen(lpString)) : 0;
}

// Nothing is copied when either pointer is null. Otherwise the target must have room for the text
// and its closing zero, and the two must not overlap.
extern "C" LPSTR lstrcpyA(LPSTR lpString1, LPCSTR lpString2) {
    if (!lpString1 || !lpString2)
        return nullptr;
    return std::strcpy(lpString1, lpString2);
}

extern "C" void RtlMoveMemory(PVOID Destination, LPCVOID Source, SIZE_T Length) {
    // memmove allows overlapping ranges but not null pointers, even for zero bytes, so an empty
    // move skips the call.
    if (Length > 0)
        std::memmove(Destination, Source, Length);
}

extern "C" void CopyMemory(PVOID Destination, LPCVOID Source, SIZE_T Length) {
    RtlMoveMemory(Destination, Source, Length);
}

namespace {

// Windows-style names ignore letter case; an exact match wins.
std::optional<std::string_view> environment_value(std::string_view name) {
    if (const char* exact = std::getenv(std::string(name).c_str()))
        return exact;
    // Reached only when no variable has exactly this spelling; the first match in environment
    // order wins.
    for (char** entry = environ; entry && *entry; ++entry) {
        std::string_view variable = *entry;
        // The size test keeps the index in range, and requiring '=' right after the name stops
        // PATH from matching PATHEXT=.
        if (variable.size() > name.size() && variable[name.size()] == '=' &&
            ::strncasecmp(variable.data(), name.data(), name.size()) == 0)
            return variable.substr(name.size() + 1);
    }
    return std::nullopt;
}

std::string expand_references(std::string_view source) {
    std::string out;
    size_t position = 0;
    while (position < source.size()) {
        size_t open = source.find('%', position);
        // Without an opening '%' this is npos too, so the one test below covers both missing
        // signs.
        size_t close = open == std::string_view::npos ? open : source.find('%', open + 1);
        if (close == std::string_view::npos) {
            out += source.substr(position);
            break;
        }
        out += source.substr(position, open - position);
        std::string_view name = source.substr(open + 1, close - open - 1);
        auto value = name.empty() ? std::nullopt : environment_value(name);
        if (value) {
            out += *value;
            position = close + 1;
        } else {
            // An unknown name stays as written; its closing '%' may open the next reference.
            out += source.substr(open, close - open);
            // In "%no%HOME%" with no variable called no, "%no" is copied and the scan resumes at
            // the second '%', which then opens %HOME%.
            position = close;
        }
    }
    return out;
}

} // namespace

extern "C" DWORD ExpandEnvironmentStringsA(LPCSTR lpSrc, LPSTR lpDst, DWORD nSize) {
    if (!lpSrc || (!lpDst && nSize > 0)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::string expanded = expand_references(lpSrc);
    auto needed = static_cast<DWORD>(expanded.size() + 1);
    // A short buffer is left untouched; the caller sees a result above nSize and can retry with
    // that size, which includes the closing zero.
    if (needed <= nSize)
        std::memcpy(lpDst, expanded.c_str(), needed);
    return needed;
}
