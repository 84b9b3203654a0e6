// BSTR: the byte length in the DWORD before the text, and two zero bytes after it.
#include <ntsys/oleauto.h>

#include <cstdlib>
#include <cstring>
#include <limits>

namespace {

constexpr size_t header_size = sizeof(DWORD);

DWORD* header_of(BSTR bstr) {
    return reinterpret_cast<DWORD*>(reinterpret_cast<char*>(bstr) - header_size);
}

// Allocates room for `bytes` of text; copies them from `source` when it is not null.
BSTR allocate(const void* source, size_t bytes) {
    // Keeps header, text and terminator together within what a DWORD can count, so the stored
    // length is never cut and the sum below cannot wrap.
    if (bytes > std::numeric_limits<DWORD>::max() - header_size - sizeof(OLECHAR))
        return nullptr;
    // For the two characters "ab", bytes is 4: the block takes 4 + 4 + 2 = 10 bytes, the header
    // holds 4 and the caller gets block + 4.
    auto* block = static_cast<char*>(std::malloc(header_size + bytes + sizeof(OLECHAR)));
    if (!block)
        return nullptr;
    DWORD length = static_cast<DWORD>(bytes);
    std::memcpy(block, &length, header_size);
    if (source)
        std::memcpy(block + header_size, source, bytes);
    else
        std::memset(block + header_size, 0, bytes);
    std::memset(block + header_size + bytes, 0, sizeof(OLECHAR));
    return reinterpret_cast<BSTR>(block + header_size);
}

size_t text_length(const OLECHAR* text) {
    size_t length = 0;
    while (text[length])
        ++length;
    return length;
}

} // namespace

extern "C" {

BSTR SysAllocString(const OLECHAR* psz) {
    if (!psz)
        return nullptr;
    return allocate(psz, text_length(psz) * sizeof(OLECHAR));
}

BSTR SysAllocStringLen(const OLECHAR* strIn, UINT ui) {
    return allocate(strIn, size_t(ui) * sizeof(OLECHAR));
}

BSTR SysAllocStringByteLen(LPCSTR psz, UINT len) {
    return allocate(psz, len);
}

int SysReAllocStringLen(BSTR* pbstr, const OLECHAR* psz, UINT len) {
    if (!pbstr)
        return FALSE;
    // The new string is made before the old one goes: psz may point into the old text, and a
    // failed allocation leaves *pbstr as it was.
    BSTR fresh = SysAllocStringLen(psz, len);
    if (!fresh)
        return FALSE;
    SysFreeString(*pbstr);
    *pbstr = fresh;
    return TRUE;
}

int SysReAllocString(BSTR* pbstr, const OLECHAR* psz) {
    // A null psz leaves an empty string in *pbstr, not a null one.
    return SysReAllocStringLen(pbstr, psz, psz ? static_cast<UINT>(text_length(psz)) : 0);
}

void SysFreeString(BSTR bstrString) {
    if (bstrString)
        std::free(header_of(bstrString));
}

UINT SysStringByteLen(BSTR bstr) {
    return bstr ? *header_of(bstr) : 0;
}

UINT SysStringLen(BSTR pbstr) {
    // An odd byte, possible after SysAllocStringByteLen, is dropped: 5 bytes count as 2
    // characters.
    return SysStringByteLen(pbstr) / sizeof(OLECHAR);
}
}
