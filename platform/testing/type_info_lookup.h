// Finds one member of a type description by name and kind, for tests that check slots and DISPIDs.
#pragma once

#include <ntsys/com_ptr.h>
#include <ntsys/oleauto.h>

namespace ntsys::testing {

inline const FUNCDESC* function_named(ITypeInfo* info, const char16_t* name, INVOKEKIND kind) {
    TYPEATTR* attributes = nullptr;
    info->GetTypeAttr(&attributes);
    for (UINT i = 0; i < attributes->cFuncs; ++i) {
        FUNCDESC* function = nullptr;
        ntsys::Bstr member;
        info->GetFuncDesc(i, &function);
        info->GetDocumentation(function->memid, member.put(), nullptr, nullptr, nullptr);
        if (member.view() == name && function->invkind == kind)
            return function;
    }
    return nullptr;
}

} // namespace ntsys::testing
