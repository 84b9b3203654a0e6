#include "com/remote_object.h"

#include "com/channel.h"
#include "com/wire.h"

#include <ntsys/com_server.h>

#include <cstring>

namespace ntsys::com {

namespace {

// A reference to a VARIANT is kept apart because its content may come back with another type,
// while other references have a fixed one.
Passing passing_of(const VARIANT& argument) {
    if (!(argument.vt & VT_BYREF))
        return Passing::ByValue;
    return (argument.vt & ~VT_BYREF) == VT_VARIANT ? Passing::VariantByReference : Passing::ByReference;
}

// Puts the value the server left in a by-reference argument into the caller's storage, freeing
// what was there; `fresh` gives up what it owns.
void replace_referenced(VARIANT& argument, VARIANT& fresh) {
    VARTYPE vt = argument.vt & ~VT_BYREF;
    if (vt == VT_VARIANT) {
        VariantClear(argument.pvarVal);
        *argument.pvarVal = fresh;
    } else if (fresh.vt != vt) {
        // A value of another type does not fit the caller's typed storage: it is dropped and the
        // caller's value stays.
        VariantClear(&fresh);
        return;
    } else if (vt & VT_ARRAY) {
        SafeArrayDestroy(*argument.pparray);
        *argument.pparray = fresh.parray;
    } else if (vt == VT_BSTR) {
        SysFreeString(*argument.pbstrVal);
        *argument.pbstrVal = fresh.bstrVal;
    } else {
        std::memcpy(argument.byref, &fresh.lVal, wire::value_size(vt));
    }
    // Ownership has moved, so fresh is emptied without freeing; clearing it would release what the
    // caller now holds.
    VariantInit(&fresh);
}

bool read_text(wire::Reader& reply, BSTR& text) {
    std::u16string content;
    if (!reply.text(content))
        return false;
    text = content.empty() ? nullptr : SysAllocStringLen(content.data(), static_cast<UINT>(content.size()));
    return true;
}

// Reads an Invoke's reply into the caller's result, by-reference arguments and exception.
HRESULT read_invoke_reply(const std::string& bytes, DISPPARAMS& params, VARIANT* result, EXCEPINFO* exception,
                          UINT* argument_error) {
    wire::Reader reply(bytes);
    std::int32_t hr = 0;
    std::uint8_t has_result = 0;
    std::string result_bytes, referenced_bytes;
    std::uint32_t references = 0;
    if (!reply.i32(hr))
        return RPC_E_DISCONNECTED;
    // A reply may end after the HRESULT; the caller's outputs then stay untouched.
    if (reply.at_end())
        return hr;
    // The result and the references come as separate byte blocks with their own readers, so a
    // value that fails to decode is skipped without shifting the position in the outer reply.
    if (!reply.u8(has_result) || !reply.bytes(result_bytes) || !reply.u32(references) ||
        !reply.bytes(referenced_bytes))
        return RPC_E_DISCONNECTED;
    wire::Reader referenced(referenced_bytes);
    for (std::uint32_t i = 0; i < references; ++i) {
        std::uint32_t index = 0;
        std::string value_bytes;
        VARIANT value;
        // The index comes from the server, so it must name an existing argument that was passed by
        // reference. With two arguments, index 2 is refused, since writing there would leave the
        // array.
        if (!referenced.u32(index) || !referenced.bytes(value_bytes) || index >= params.cArgs ||
            passing_of(params.rgvarg[index]) == Passing::ByValue)
            return RPC_E_DISCONNECTED;
        wire::Reader value_reader(value_bytes);
        if (value_reader.variant(value))
            replace_referenced(params.rgvarg[index], value);
    }
    if (has_result && result) {
        wire::Reader result_reader(result_bytes);
        VARIANT value;
        if (result_reader.variant(value)) {
            VariantClear(result);
            *result = value;
        }
    }
    EXCEPINFO received{};
    std::uint32_t error_position = 0;
    if (!reply.i32(received.scode) || !reply.u16(received.wCode) || !read_text(reply, received.bstrSource) ||
        !read_text(reply, received.bstrDescription) || !reply.u32(error_position))
        return RPC_E_DISCONNECTED;
    // The strings change hands only with DISP_E_EXCEPTION and a place to put them; otherwise they
    // are freed here.
    if (exception && hr == DISP_E_EXCEPTION)
        *exception = received;
    else {
        SysFreeString(received.bstrSource);
        SysFreeString(received.bstrDescription);
    }
    if (argument_error && (hr == DISP_E_TYPEMISMATCH || hr == DISP_E_OVERFLOW || hr == DISP_E_PARAMNOTFOUND))
        *argument_error = error_position;
    return hr;
}

} // namespace

RemoteObject::RemoteObject(std::shared_ptr<ClientChannel> channel, std::uint32_t id, REFIID dual)
    : m_channel(std::move(channel)), m_id(id), m_dual(dual) {}

RemoteObject::~RemoteObject() {
    wire::Writer request;
    request.u8(static_cast<std::uint8_t>(Request::Release));
    request.u32(m_id);
    std::string reply;
    (void)m_channel->call(request.data(), reply);
}

HRESULT RemoteObject::create(std::shared_ptr<ClientChannel> channel, std::uint32_t id, REFIID dual,
                             const std::string& type_library_text, REFIID riid, void** object) {
    // The local pointer holds the first reference and drops it on return, so a failed
    // QueryInterface destroys the object and thereby sends its Release.
    ComPtr<RemoteObject> remote = ComPtr<RemoteObject>::adopt(new RemoteObject(std::move(channel), id, dual));
    // The slots are built from the type information, so it has to load first. Without slots,
    // answers() refuses the dual interface and the object is reached through IDispatch.
    if (SUCCEEDED(load_type_info(type_library_text, dual, remote->m_type_info.put())))
        remote->m_slots = DualSlots::create(remote.get(), remote->m_type_info.get());
    if (remote->m_slots)
        remote->m_slots->install(remote.get());
    return remote->QueryInterface(riid, object);
}

HRESULT RemoteObject::GetTypeInfoCount(UINT* pctinfo) {
    if (!pctinfo)
        return E_INVALIDARG;
    *pctinfo = m_type_info ? 1 : 0;
    return S_OK;
}

HRESULT RemoteObject::GetTypeInfo(UINT iTInfo, LCID, ITypeInfo** ppTInfo) {
    if (!ppTInfo)
        return E_INVALIDARG;
    *ppTInfo = nullptr;
    if (iTInfo != 0 || !m_type_info)
        return DISP_E_BADINDEX;
    *ppTInfo = ComPtr<ITypeInfo>(m_type_info).release();
    return S_OK;
}

HRESULT RemoteObject::GetIDsOfNames(REFIID, LPOLESTR* rgszNames, UINT cNames, LCID, DISPID* rgDispId) {
    return DispGetIDsOfNames(m_type_info.get(), rgszNames, cNames, rgDispId);
}

HRESULT RemoteObject::Invoke(DISPID dispIdMember, REFIID, LCID lcid, WORD wFlags, DISPPARAMS* pDispParams,
                             VARIANT* pVarResult, EXCEPINFO* pExcepInfo, UINT* puArgErr) {
    // Null parameters count as a call without arguments, so the code below can use params
    // unconditionally.
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    DISPPARAMS& params = pDispParams ? *pDispParams : none;
    if ((params.cArgs > 0 && !params.rgvarg) || (params.cNamedArgs > 0 && !params.rgdispidNamedArgs) ||
        params.cNamedArgs > params.cArgs)
        return E_INVALIDARG;
    wire::Writer request;
    request.u8(static_cast<std::uint8_t>(Request::Invoke));
    request.u32(m_id);
    request.i32(dispIdMember);
    request.u16(wFlags);
    request.u32(lcid);
    request.u32(params.cArgs);
    // Arguments keep their rgvarg order, so an index in the reply names the same position as one
    // in puArgErr.
    for (UINT i = 0; i < params.cArgs; ++i) {
        request.u8(static_cast<std::uint8_t>(passing_of(params.rgvarg[i])));
        if (HRESULT hr = request.variant(params.rgvarg[i]); FAILED(hr)) {
            if (puArgErr)
                *puArgErr = i;
            return hr;
        }
    }
    request.u32(params.cNamedArgs);
    for (UINT i = 0; i < params.cNamedArgs; ++i)
        request.i32(params.rgdispidNamedArgs[i]);
    request.u8(pVarResult ? 1 : 0);
    std::string reply;
    // The method's own HRESULT travels inside the reply; a failure here comes from the channel and
    // leaves the caller's outputs untouched.
    if (HRESULT hr = m_channel->call(request.data(), reply); FAILED(hr))
        return hr;
    return read_invoke_reply(reply, params, pVarResult, pExcepInfo, puArgErr);
}

} // namespace ntsys::com
