// Finds one member of a type description by name and kind, for tests that check slots and DISPIDs.
#pragma once

#include <ntsys/com_ptr.h>
#include <ntsys/oleauto.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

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

// The virtual table slot of a member function, read from its pointer-to-member as the platform's
// C++ ABI lays it out: the byte offset of the slot plus one.
template <typename Member> size_t slot_of(Member member) {
    struct {
        std::uintptr_t pointer;
        std::ptrdiff_t adjustment;
    } representation;
    static_assert(sizeof(member) == sizeof(representation));
    std::memcpy(&representation, &member, sizeof representation);
    return (representation.pointer - 1) / sizeof(void*);
}

} // namespace ntsys::testing
