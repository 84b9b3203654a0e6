// The virtual table slots of a dual interface past IDispatch's, made at run time from its type
// information: each slot takes its native parameters and calls IDispatch::Invoke with them.
#pragma once

#include <ntsys/oleauto.h>

#include <ffi.h>

#include <deque>
#include <memory>
#include <vector>

namespace ntsys::com {

class DualSlots {
  public:
    // A table that starts with the object's own IDispatch slots; null when a slot cannot be made.
    static std::unique_ptr<DualSlots> create(IDispatch* object, ITypeInfo* info);
    ~DualSlots();
    DualSlots(const DualSlots&) = delete;
    DualSlots& operator=(const DualSlots&) = delete;

    // Points the object at the table; its own slots stay as they were.
    void install(IDispatch* object);

  private:
    struct Slot {
        const FUNCDESC* function = nullptr; // The member the slot calls.
        std::vector<ffi_type*> types;       // The object, then each parameter.
        ffi_cif cif{};                      // The slot's call description.
        ffi_closure* closure = nullptr;     // The code the table points at.
    };
    DualSlots() = default;
    static void call(ffi_cif* cif, void* returned, void** arguments, void* slot);

    std::vector<void*> m_table; // The type's two words, then every slot.
    std::deque<Slot> m_slots;   // Slots past IDispatch's, by number.
};

} // namespace ntsys::com
