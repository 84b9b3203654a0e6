// IDispatch from type information: finds the member's function description, converts the
// arguments to the parameter types, and calls the object's virtual table slot through libffi so
// that every parameter is passed as the platform's calling convention wants it.
#include "com/ffi_types.h"

#include <cstring>
#include <deque>
#include <vector>

using ntsys::com::ffi_type_of;
using ntsys::com::has_result_parameter;
using ntsys::com::variant_type_of;

namespace {

// Finds the function that a call with these flags means.
const FUNCDESC* find_function(ITypeInfo* info, DISPID id, WORD flags) {
    TYPEATTR* attributes = nullptr;
    if (FAILED(info->GetTypeAttr(&attributes)))
        return nullptr;
    const FUNCDESC* getter = nullptr;
    const FUNCDESC* method = nullptr;
    const FUNCDESC* putter = nullptr;
    for (UINT i = 0; i < attributes->cFuncs; ++i) {
        FUNCDESC* function = nullptr;
        if (FAILED(info->GetFuncDesc(i, &function)) || function->memid != id)
            continue;
        if (function->invkind == INVOKE_FUNC)
            method = function;
        else if (function->invkind == INVOKE_PROPERTYGET)
            getter = function;
        else if (function->invkind == INVOKE_PROPERTYPUT || function->invkind == INVOKE_PROPERTYPUTREF)
            putter = function;
    }
    if (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF))
        return putter;
    if ((flags & DISPATCH_METHOD) && method)
        return method;
    if (flags & DISPATCH_PROPERTYGET)
        return getter;
    return nullptr;
}

// The values handed to one call, kept alive until it returns.
class CallFrame {
  public:
    ~CallFrame() {
        for (VARIANT& value : m_values)
            VariantClear(&value);
    }

    // Converts the caller's arguments to the function's parameters and adds its result parameter.
    HRESULT add_arguments(const FUNCDESC& function, const DISPPARAMS& params, UINT* argument_error) {
        int count = function.cParams;
        bool has_result = has_result_parameter(function);
        UINT inputs = static_cast<UINT>(has_result ? count - 1 : count);
        if (params.cArgs != inputs)
            return DISP_E_BADPARAMCOUNT;
        for (UINT i = 0; i < inputs; ++i) {
            // rgvarg holds the arguments last first.
            UINT position = params.cArgs - 1 - i;
            if (HRESULT hr = add_argument(function.lprgelemdescParam[i].tdesc, params.rgvarg[position]);
                FAILED(hr)) {
                if (argument_error)
                    *argument_error = position;
                return hr == DISP_E_OVERFLOW ? hr : DISP_E_TYPEMISMATCH;
            }
        }
        if (has_result)
            add_result(function.lprgelemdescParam[count - 1].tdesc);
        return S_OK;
    }

    HRESULT call(void* object, SHORT slot_offset) {
        m_object = object;
        m_types.insert(m_types.begin(), &ffi_type_pointer);
        m_arguments.insert(m_arguments.begin(), &m_object);
        ffi_cif cif;
        if (ffi_prep_cif(&cif, FFI_DEFAULT_ABI, static_cast<unsigned>(m_types.size()), &ffi_type_sint32,
                         m_types.data()) != FFI_OK)
            return DISP_E_BADVARTYPE;
        void** table = *static_cast<void***>(object);
        ffi_arg returned = 0;
        ffi_call(&cif, FFI_FN(table[slot_offset / static_cast<SHORT>(sizeof(void*))]), &returned,
                 m_arguments.data());
        return static_cast<HRESULT>(static_cast<int32_t>(returned));
    }

    // Moves the value the call returned into the caller's variant, or frees it when there is none.
    void hand_back_result(VARIANT* destination) {
        if (!m_result)
            return;
        if (m_result_type != VT_VARIANT)
            m_result->vt = m_result_type;
        if (!destination)
            return;
        VariantClear(destination);
        *destination = *m_result;
        VariantInit(m_result);
    }

  private:
    // A value of the wanted type made from the caller's argument, owned by the frame.
    HRESULT converted(const VARIANT& argument, VARTYPE wanted, VARIANT*& local) {
        local = &m_values.emplace_back();
        VariantInit(local);
        return wanted == VT_VARIANT ? VariantCopyInd(local, &argument)
                                    : VariantChangeType(local, &argument, VARIANT_ALPHABOOL, wanted);
    }

    // Where a value of the type sits inside its variant: a VARIANT parameter is the whole variant.
    static void* value_address(VARIANT* local, VARTYPE type) {
        return type == VT_VARIANT ? static_cast<void*>(local) : &local->lVal;
    }

    // Adds a parameter from the caller's variant; fails when the value does not convert.
    HRESULT add_argument(const TYPEDESC& type, VARIANT& argument) {
        m_types.push_back(ffi_type_of(type));
        VARIANT* local = nullptr;
        if (type.vt != VT_PTR) {
            VARTYPE wanted = variant_type_of(type);
            if (HRESULT hr = converted(argument, wanted, local); FAILED(hr))
                return hr;
            m_arguments.push_back(value_address(local, wanted));
            return S_OK;
        }
        VARTYPE wanted = variant_type_of(*type.lptdesc);
        if (argument.vt == (VT_BYREF | wanted)) {
            // The caller's own storage, so that the callee's changes reach it.
            m_pointers.push_back(argument.byref);
        } else {
            if (HRESULT hr = converted(argument, wanted, local); FAILED(hr))
                return hr;
            m_pointers.push_back(value_address(local, wanted));
        }
        m_arguments.push_back(&m_pointers.back());
        return S_OK;
    }

    // Adds the out parameter that receives the result.
    void add_result(const TYPEDESC& type) {
        m_types.push_back(&ffi_type_pointer);
        m_result = &m_values.emplace_back();
        VariantInit(m_result);
        m_result_type = variant_type_of(*type.lptdesc);
        m_pointers.push_back(value_address(m_result, m_result_type));
        m_arguments.push_back(&m_pointers.back());
    }

    std::deque<VARIANT> m_values;     // Converted arguments and the result; cleared at the end.
    std::deque<void*> m_pointers;     // Pointer arguments, which libffi reads by address.
    std::vector<ffi_type*> m_types;   // The type of each argument, the object first.
    std::vector<void*> m_arguments;   // The address of each argument's value, the object first.
    void* m_object = nullptr;         // The interface pointer, the call's first argument.
    VARTYPE m_result_type = VT_EMPTY; // The type of the value the result parameter receives.
    VARIANT* m_result = nullptr;      // Where the result lands, when the function has one.
};

HRESULT check_named_arguments(const DISPPARAMS& params, WORD flags) {
    if (params.cNamedArgs == 0)
        return S_OK;
    bool put = flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF);
    if (put && params.cNamedArgs == 1 && params.rgdispidNamedArgs &&
        params.rgdispidNamedArgs[0] == DISPID_PROPERTYPUT)
        return S_OK;
    return DISP_E_NONAMEDARGS;
}

HRESULT report_failure(HRESULT hr, EXCEPINFO* exception) {
    if (!exception)
        return hr;
    std::memset(exception, 0, sizeof(EXCEPINFO));
    exception->scode = hr;
    return DISP_E_EXCEPTION;
}

} // namespace

extern "C" {

HRESULT DispGetIDsOfNames(ITypeInfo* ptinfo, LPOLESTR* rgszNames, UINT cNames, DISPID* rgdispid) {
    if (!ptinfo)
        return E_INVALIDARG;
    return ptinfo->GetIDsOfNames(rgszNames, cNames, rgdispid);
}

HRESULT DispInvoke(void* _this, ITypeInfo* ptinfo, DISPID dispidMember, WORD wFlags, DISPPARAMS* pparams,
                   VARIANT* pvarResult, EXCEPINFO* pexcepinfo, UINT* puArgErr) {
    if (!_this || !ptinfo)
        return E_INVALIDARG;
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    const DISPPARAMS& params = pparams ? *pparams : none;
    if (params.cArgs > 0 && !params.rgvarg)
        return E_INVALIDARG;
    const FUNCDESC* function = find_function(ptinfo, dispidMember, wFlags);
    if (!function)
        return DISP_E_MEMBERNOTFOUND;
    if (HRESULT hr = check_named_arguments(params, wFlags); FAILED(hr))
        return hr;
    CallFrame frame;
    if (HRESULT hr = frame.add_arguments(*function, params, puArgErr); FAILED(hr))
        return hr;
    HRESULT hr = frame.call(_this, function->oVft);
    if (FAILED(hr))
        return report_failure(hr, pexcepinfo);
    frame.hand_back_result(pvarResult);
    return hr;
}
}
