// Text behind a pointer to a zero-terminated ANSI string, as API records hand them out.
#pragma once

#include <ntsys/types.h>

#include <string>

// A null pointer or an empty text gives the empty string; otherwise the bytes up to the first zero.
std::u16string StringFromAnsiPointer(LPCSTR pointer);
