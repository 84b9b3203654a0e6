#include "com/element_type.h"

#include <cstring>

namespace ntsys::com {

ULONG element_size(VARTYPE vt) {
    switch (vt) {
    case VT_I1:
    case VT_UI1:
        return 1;
    case VT_I2:
    case VT_UI2:
    case VT_BOOL:
        return 2;
    case VT_I4:
    case VT_UI4:
    case VT_INT:
    case VT_UINT:
    case VT_R4:
    case VT_ERROR:
        return 4;
    case VT_R8:
    case VT_DATE:
        return 8;
    case VT_BSTR:
    case VT_DISPATCH:
    case VT_UNKNOWN:
        return sizeof(void*);
    case VT_VARIANT:
        return sizeof(VARIANT);
    default:
        return 0;
    }
}

HRESULT copy_element(VARTYPE vt, void* destination, const void* source) {
    switch (vt) {
    case VT_BSTR: {
        BSTR text = *static_cast<const BSTR*>(source);
        // The byte length keeps embedded zeros and odd lengths. A null string stays null, which is
        // why only a non-null source can fail.
        BSTR copy =
            text ? SysAllocStringByteLen(reinterpret_cast<LPCSTR>(text), SysStringByteLen(text)) : nullptr;
        if (text && !copy)
            return E_OUTOFMEMORY;
        *static_cast<BSTR*>(destination) = copy;
        return S_OK;
    }
    case VT_DISPATCH:
    case VT_UNKNOWN: {
        IUnknown* object = *static_cast<IUnknown* const*>(source);
        if (object)
            object->AddRef();
        *static_cast<IUnknown**>(destination) = object;
        return S_OK;
    }
    case VT_VARIANT:
        // VariantCopy clears its destination first, so raw memory must become VT_EMPTY before it.
        VariantInit(static_cast<VARIANT*>(destination));
        return VariantCopy(static_cast<VARIANT*>(destination), static_cast<const VARIANT*>(source));
    default:
        // An unsupported type has size 0: nothing is copied and S_OK still comes back.
        std::memcpy(destination, source, element_size(vt));
        return S_OK;
    }
}

void clear_element(VARTYPE vt, void* element) {
    switch (vt) {
    case VT_BSTR:
        SysFreeString(*static_cast<BSTR*>(element));
        *static_cast<BSTR*>(element) = nullptr;
        return;
    case VT_DISPATCH:
    case VT_UNKNOWN:
        if (auto* object = *static_cast<IUnknown**>(element))
            object->Release();
        *static_cast<IUnknown**>(element) = nullptr;
        return;
    case VT_VARIANT:
        VariantClear(static_cast<VARIANT*>(element));
        return;
    default:
        std::memset(element, 0, element_size(vt));
        return;
    }
}

} // namespace ntsys::com
