#include "com/dual_slots.h"

#include "com/ffi_types.h"
#include "com/wire.h"

#include <ntsys/com_ptr.h>

#include <cstring>

namespace ntsys::com {

namespace {

// Three methods of IUnknown and four of IDispatch.
constexpr size_t dispatch_slots = 7;

WORD dispatch_flags(INVOKEKIND kind) {
    switch (kind) {
    case INVOKE_PROPERTYGET:
        return DISPATCH_PROPERTYGET;
    case INVOKE_PROPERTYPUT:
        return DISPATCH_PROPERTYPUT;
    case INVOKE_PROPERTYPUTREF:
        return DISPATCH_PROPERTYPUTREF;
    default:
        return DISPATCH_METHOD;
    }
}

// The caller's native argument as a variant that borrows its value or refers to its storage.
VARIANT borrowed_argument(const TYPEDESC& type, void* value) {
    VARIANT argument;
    VariantInit(&argument);
    if (type.vt == VT_PTR) {
        argument.vt = VT_BYREF | variant_type_of(*type.lptdesc);
        // libffi hands over the address of each argument, so value points to the pointer and one
        // dereference gives the caller's storage; a LONG* becomes VT_BYREF | VT_I4.
        argument.byref = *static_cast<void**>(value);
    } else if (type.vt == VT_VARIANT) {
        argument = *static_cast<VARIANT*>(value);
    } else {
        argument.vt = variant_type_of(type);
        size_t size = (argument.vt & VT_ARRAY) ? sizeof(SAFEARRAY*) : wire::value_size(argument.vt);
        std::memcpy(&argument.lVal, value, size);
    }
    return argument;
}

// Moves the call's result into the caller's result parameter, converted to its declared type.
HRESULT hand_back(const TYPEDESC& pointer, VARIANT& result, void* destination) {
    VARTYPE wanted = variant_type_of(*pointer.lptdesc);
    if (wanted == VT_VARIANT) {
        *static_cast<VARIANT*>(destination) = result;
        // The caller owns the contents now; clearing both variants would free them twice.
        VariantInit(&result);
        return S_OK;
    }
    // Invoke may return another type than the declared one; a failed conversion leaves the
    // destination untouched.
    if (result.vt != wanted) {
        if (HRESULT hr = VariantChangeType(&result, &result, 0, wanted); FAILED(hr))
            return hr;
    }
    size_t size = (wanted & VT_ARRAY) ? sizeof(SAFEARRAY*) : wire::value_size(wanted);
    std::memcpy(destination, &result.lVal, size);
    VariantInit(&result);
    return S_OK;
}

} // namespace

std::unique_ptr<DualSlots> DualSlots::create(IDispatch* object, ITypeInfo* info) {
    TYPEATTR* attributes = nullptr;
    if (FAILED(info->GetTypeAttr(&attributes)))
        return nullptr;
    std::unique_ptr<DualSlots> slots(new DualSlots);
    size_t count = std::max<size_t>(dispatch_slots, attributes->cbSizeVft / sizeof(void*));
    // The object's own table, with the two words before it that name its type.
    void** own = *reinterpret_cast<void***>(object);
    slots->m_table.assign(own - 2, own + dispatch_slots);
    // With cbSizeVft of 80 and 8-byte pointers there are 10 slots and 12 entries, and slot 7 is
    // entry 9. The null entries let the last loop find slots that got no closure.
    slots->m_table.resize(count + 2, nullptr);
    for (UINT i = 0; i < attributes->cFuncs; ++i) {
        FUNCDESC* function = nullptr;
        if (FAILED(info->GetFuncDesc(i, &function)))
            return nullptr;
        size_t number = static_cast<size_t>(function->oVft) / sizeof(void*);
        // Slots 0 to 6 keep the object's own code, since DualSlots::call itself needs its Invoke.
        if (number < dispatch_slots || number >= count)
            continue;
        // The closure keeps the addresses of the slot, its cif and its types, so none of them may
        // move once it is prepared.
        Slot& slot = slots->m_slots.emplace_back();
        slot.function = function;
        slot.types.push_back(&ffi_type_pointer);
        for (SHORT p = 0; p < function->cParams; ++p)
            slot.types.push_back(ffi_type_of(function->lprgelemdescParam[p].tdesc));
        void* code = nullptr;
        slot.closure = static_cast<ffi_closure*>(ffi_closure_alloc(sizeof(ffi_closure), &code));
        if (!slot.closure ||
            ffi_prep_cif(&slot.cif, FFI_DEFAULT_ABI, static_cast<unsigned>(slot.types.size()),
                         &ffi_type_sint32, slot.types.data()) != FFI_OK ||
            ffi_prep_closure_loc(slot.closure, &slot.cif, &DualSlots::call, &slot, code) != FFI_OK)
            return nullptr;
        slots->m_table[2 + number] = code;
    }
    for (size_t i = dispatch_slots; i < count; ++i) {
        // A call through an empty slot would jump to null, so the whole table is refused.
        if (!slots->m_table[2 + i])
            return nullptr;
    }
    return slots;
}

DualSlots::~DualSlots() {
    for (Slot& slot : m_slots) {
        if (slot.closure)
            ffi_closure_free(slot.closure);
    }
}

void DualSlots::install(IDispatch* object) {
    *reinterpret_cast<void***>(object) = m_table.data() + 2;
}

void DualSlots::call(ffi_cif*, void* returned, void** arguments, void* user) {
    const Slot& slot = *static_cast<const Slot*>(user);
    const FUNCDESC& function = *slot.function;
    auto* object = *static_cast<IDispatch**>(arguments[0]);
    bool has_result = has_result_parameter(function);
    UINT inputs = static_cast<UINT>(has_result ? function.cParams - 1 : function.cParams);
    // The arguments go last first; they borrow the caller's values, so nothing here clears them.
    std::vector<VARIANT> reversed(inputs);
    // With three inputs the first native argument goes to reversed[2]; arguments[0] is the object,
    // hence i + 1.
    for (UINT i = 0; i < inputs; ++i)
        reversed[inputs - 1 - i] = borrowed_argument(function.lprgelemdescParam[i].tdesc, arguments[i + 1]);
    // A property put must name its new value DISPID_PROPERTYPUT; that value is the last parameter,
    // so it sits in reversed[0], where the one name applies.
    DISPID put = DISPID_PROPERTYPUT;
    WORD flags = dispatch_flags(function.invkind);
    bool putting = flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF);
    DISPPARAMS params{reversed.data(), putting ? &put : nullptr, inputs, putting ? 1u : 0u};
    ntsys::Variant result;
    EXCEPINFO exception{};
    HRESULT hr = object->Invoke(function.memid, GUID_NULL, 0, flags, &params,
                                has_result ? result.get() : nullptr, &exception, nullptr);
    // A native caller has no EXCEPINFO to look into, so it gets the HRESULT kept there.
    if (hr == DISP_E_EXCEPTION)
        hr = exception.scode;
    SysFreeString(exception.bstrSource);
    SysFreeString(exception.bstrDescription);
    SysFreeString(exception.bstrHelpFile);
    if (SUCCEEDED(hr) && has_result)
        hr = hand_back(function.lprgelemdescParam[function.cParams - 1].tdesc, *result.get(),
                       *static_cast<void**>(arguments[function.cParams]));
    *static_cast<ffi_arg*>(returned) = static_cast<ffi_arg>(static_cast<ffi_sarg>(hr));
}

} // namespace ntsys::com
