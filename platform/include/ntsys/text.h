// Text conversions: the suite keeps UTF-16, the platform's ANSI code page is UTF-8.
#pragma once

#include <ntsys/types.h>

#include <string>
#include <string_view>

namespace ntsys {

// Invalid input never fails: each bad sequence becomes U+FFFD.
std::u16string to_utf16(std::string_view text);
std::string to_utf8(std::u16string_view text);

} // namespace ntsys

extern "C" {

#define CP_ACP 0
#define CP_OEMCP 1
#define CP_THREAD_ACP 3
#define CP_UTF8 65001

// Windows-style conversions; every code page accepted here is UTF-8. A length of -1 means the input is
// zero-terminated and the terminator is converted too; an output size of 0 asks for the size needed.
int MultiByteToWideChar(UINT CodePage, DWORD dwFlags, LPCSTR lpMultiByteStr, int cbMultiByte,
                        LPWSTR lpWideCharStr, int cchWideChar);
int WideCharToMultiByte(UINT CodePage, DWORD dwFlags, LPCWSTR lpWideCharStr, int cchWideChar,
                        LPSTR lpMultiByteStr, int cbMultiByte, LPCSTR lpDefaultChar,
                        LPBOOL lpUsedDefaultChar);
}
