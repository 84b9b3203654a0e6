// VARIANT lifetime: what a variant owns (a text, a reference, an array) is copied or freed with it.
#include "com/element_type.h"

#include <cstring>

extern "C" {

// Overwrites without freeing, so it suits storage that holds nothing yet or whose content has
// moved elsewhere. A variant that still owns something needs VariantClear.
void VariantInit(VARIANTARG* pvarg) {
    if (!pvarg)
        return;
    std::memset(pvarg, 0, sizeof(VARIANT));
    pvarg->vt = VT_EMPTY;
}

HRESULT VariantClear(VARIANTARG* pvarg) {
    if (!pvarg)
        return E_INVALIDARG;
    if (!(pvarg->vt & VT_BYREF)) {
        if (pvarg->vt & VT_ARRAY) {
            // Returning here skips the reset below, so a variant whose array could not be
            // destroyed still holds it.
            if (HRESULT hr = SafeArrayDestroy(pvarg->parray); FAILED(hr))
                return hr;
        } else if (pvarg->vt == VT_BSTR) {
            SysFreeString(pvarg->bstrVal);
        } else if ((pvarg->vt == VT_UNKNOWN || pvarg->vt == VT_DISPATCH) && pvarg->punkVal) {
            pvarg->punkVal->Release();
        }
    }
    VariantInit(pvarg);
    return S_OK;
}

HRESULT VariantCopy(VARIANTARG* pvargDest, const VARIANTARG* pvargSrc) {
    if (!pvargDest || !pvargSrc)
        return E_INVALIDARG;
    if (pvargDest == pvargSrc)
        return S_OK;
    // The copy is completed in a local variant before the destination is cleared. A failed
    // allocation therefore leaves the destination as it was, and the source may even be an element
    // of an array that the destination owns.
    VARIANT copy;
    std::memcpy(&copy, pvargSrc, sizeof(VARIANT));
    if (!(copy.vt & VT_BYREF)) {
        if (copy.vt & VT_ARRAY) {
            if (HRESULT hr = SafeArrayCopy(pvargSrc->parray, &copy.parray); FAILED(hr))
                return hr;
        } else if (copy.vt == VT_BSTR && copy.bstrVal) {
            copy.bstrVal = SysAllocStringLen(pvargSrc->bstrVal, SysStringLen(pvargSrc->bstrVal));
            if (!copy.bstrVal)
                return E_OUTOFMEMORY;
        } else if ((copy.vt == VT_UNKNOWN || copy.vt == VT_DISPATCH) && copy.punkVal) {
            copy.punkVal->AddRef();
        }
    }
    VariantClear(pvargDest);
    std::memcpy(pvargDest, &copy, sizeof(VARIANT));
    return S_OK;
}

HRESULT VariantCopyInd(VARIANT* pvarDest, const VARIANTARG* pvargSrc) {
    if (!pvarDest || !pvargSrc)
        return E_INVALIDARG;
    if (!(pvargSrc->vt & VT_BYREF))
        return VariantCopy(pvarDest, pvargSrc);
    VARTYPE vt = pvargSrc->vt & ~VT_BYREF;
    if (!pvargSrc->byref)
        return E_INVALIDARG;
    // The variant pointed to may itself be a reference, so the call repeats until it meets a
    // value.
    if (vt == VT_VARIANT)
        return VariantCopyInd(pvarDest, pvargSrc->pvarVal);
    // The value referred to, held in a by-value variant that VariantCopy then copies deeply.
    ULONG size = (vt & VT_ARRAY) ? sizeof(SAFEARRAY*) : ntsys::com::element_size(vt);
    if (size == 0)
        return DISP_E_BADVARTYPE;
    // This variant borrows the value and is not cleared afterwards, since that would free what the
    // referenced variable still owns.
    VARIANT view;
    VariantInit(&view);
    view.vt = vt;
    std::memcpy(&view.lVal, pvargSrc->byref, size);
    return VariantCopy(pvarDest, &view);
}
}
