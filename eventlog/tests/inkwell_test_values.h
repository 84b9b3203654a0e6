// What Inkwell's tests build and compare: arrays of texts and the three failure properties.
#pragma once

#include "api_error_text.h"

#include <ntsys/com_ptr.h>
#include <ntsys/text.h>

#include <string>
#include <vector>

struct Failure {
    LONG number = 0;
    std::u16string source;
    std::u16string description;
};

// A one-dimensional SAFEARRAY of BSTR from the lower bound on; the caller destroys it.
inline SAFEARRAY* text_array(const std::vector<std::u16string>& texts, LONG lower = 0) {
    SAFEARRAY* array = SafeArrayCreateVector(VT_BSTR, lower, static_cast<ULONG>(texts.size()));
    for (size_t i = 0; i < texts.size(); ++i) {
        LONG index = lower + static_cast<LONG>(i);
        ntsys::Bstr text(texts[i]);
        SafeArrayPutElement(array, &index, text.get());
    }
    return array;
}

// The system's text for an error code, as the failure descriptions end with it.
inline std::u16string system_text(DWORD code) {
    return GetAPIErrorText(static_cast<LONG>(code));
}
