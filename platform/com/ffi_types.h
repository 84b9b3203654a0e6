// How values of the types a type library names are passed to and from a virtual table slot.
#pragma once

#include <ntsys/oleauto.h>

#include <ffi.h>

namespace ntsys::com {

ffi_type* ffi_type_of(const TYPEDESC& type);
// The variant type that holds a value of the described type.
VARTYPE variant_type_of(const TYPEDESC& type);
// Whether the function's last parameter receives its result.
bool has_result_parameter(const FUNCDESC& function);

} // namespace ntsys::com
