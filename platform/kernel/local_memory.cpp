// Local memory blocks, as FormatMessageA hands them out with FORMAT_MESSAGE_ALLOCATE_BUFFER.
#include <ntsys/kernel.h>

#include <cstdlib>

extern "C" HLOCAL LocalAlloc(UINT uFlags, SIZE_T uBytes) {
    void* memory =
        (uFlags & LMEM_ZEROINIT) ? std::calloc(1, uBytes ? uBytes : 1) : std::malloc(uBytes ? uBytes : 1);
    if (!memory)
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return memory;
}

extern "C" HLOCAL LocalFree(HLOCAL hMem) {
    std::free(hMem);
    return nullptr;
}
