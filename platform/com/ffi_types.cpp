#include "com/ffi_types.h"

namespace ntsys::com {

namespace {

ffi_type* variant_ffi_type() {
    // Four WORDs and a union of two pointers: only the size and alignment matter for passing it.
    static ffi_type* elements[] = {&ffi_type_uint16,  &ffi_type_uint16,  &ffi_type_uint16, &ffi_type_uint16,
                                   &ffi_type_pointer, &ffi_type_pointer, nullptr};
    // Size and alignment start at 0 for libffi to fill in when a call description using the type
    // is prepared. The objects are static because the returned pointer outlives this call.
    static ffi_type type = {0, 0, FFI_TYPE_STRUCT, elements};
    return &type;
}

} // namespace

ffi_type* ffi_type_of(const TYPEDESC& type) {
    switch (type.vt) {
    case VT_I1:
        return &ffi_type_sint8;
    case VT_UI1:
        return &ffi_type_uint8;
    case VT_I2:
    case VT_BOOL:
        return &ffi_type_sint16;
    case VT_UI2:
        return &ffi_type_uint16;
    case VT_I4:
    case VT_INT:
    case VT_ERROR:
        return &ffi_type_sint32;
    case VT_UI4:
    case VT_UINT:
        return &ffi_type_uint32;
    case VT_R4:
        return &ffi_type_float;
    case VT_R8:
    case VT_DATE:
        return &ffi_type_double;
    case VT_VARIANT:
        return variant_ffi_type();
    default:
        return &ffi_type_pointer;
    }
}

VARTYPE variant_type_of(const TYPEDESC& type) {
    // A SAFEARRAY of VT_BSTR (8) becomes VT_ARRAY | VT_BSTR, 0x2008.
    if (type.vt == VT_SAFEARRAY && type.lptdesc)
        return VT_ARRAY | type.lptdesc->vt;
    return type.vt;
}

bool has_result_parameter(const FUNCDESC& function) {
    // The count test keeps cParams - 1 from indexing before the array.
    return function.cParams > 0 &&
           (function.lprgelemdescParam[function.cParams - 1].paramdesc.wParamFlags & PARAMFLAG_FRETVAL);
}

} // namespace ntsys::com
