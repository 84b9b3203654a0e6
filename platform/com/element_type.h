// What the runtime knows of each element type an array or a variant can hold.
#pragma once

#include <ntsys/oleauto.h>

namespace ntsys::com {

// Size in bytes of one value of the type, or 0 when arrays of it are not supported.
ULONG element_size(VARTYPE vt);
// Copies one value of the type, taking a new reference or text copy where the type owns one.
HRESULT copy_element(VARTYPE vt, void* destination, const void* source);
// Releases what one value of the type owns and zeroes it.
void clear_element(VARTYPE vt, void* element);

} // namespace ntsys::com
