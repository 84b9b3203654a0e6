#include "com/server_call.h"

#include "com/channel.h"

namespace ntsys::com {

namespace {

// More arguments than any member can take mark a request as made up.
constexpr std::uint32_t max_arguments = 1024;

// A null BSTR is sent as empty text. The length comes from SysStringLen, so zero characters inside
// the text are kept.
void write_text(wire::Writer& reply, BSTR text) {
    reply.text(text ? std::u16string_view(text, SysStringLen(text)) : std::u16string_view());
}

} // namespace

// Clears the values as they stand now, including those the object put into by-reference arguments.
// It also runs when read() gives up halfway.
IncomingCall::~IncomingCall() {
    for (VARIANT& value : m_values)
        VariantClear(&value);
}

std::unique_ptr<IncomingCall> IncomingCall::read(wire::Reader& request, ComPtr<IDispatch> object) {
    std::unique_ptr<IncomingCall> call(new IncomingCall);
    call->m_object = std::move(object);
    std::int32_t member = 0;
    std::uint16_t flags = 0;
    std::uint32_t locale = 0, count = 0;
    if (!request.i32(member) || !request.u16(flags) || !request.u32(locale) || !request.u32(count) ||
        count > max_arguments)
        return nullptr;
    call->m_member = member;
    call->m_flags = flags;
    call->m_locale = locale;
    // The count has been checked against max_arguments, so a request cannot make this reserve an
    // arbitrary amount.
    call->m_values.reserve(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        std::uint8_t passing = 0;
        VARIANT value;
        if (!request.u8(passing) || passing > static_cast<std::uint8_t>(Passing::VariantByReference) ||
            !request.variant(value))
            return nullptr;
        call->m_values.push_back(value);
        call->m_passing.push_back(passing);
    }
    std::uint32_t named = 0;
    if (!request.u32(named) || named > count)
        return nullptr;
    for (std::uint32_t i = 0; i < named; ++i) {
        std::int32_t id = 0;
        if (!request.i32(id))
            return nullptr;
        call->m_named.push_back(id);
    }
    std::uint8_t wants_result = 0;
    // Bytes left over mean that the two sides disagree about the layout, so the call is refused.
    if (!request.u8(wants_result) || !request.at_end())
        return nullptr;
    call->m_wants_result = wants_result != 0;
    return call;
}

std::string IncomingCall::run() {
    // By-reference arguments point at the call's own copies, which go back to the caller afterwards.
    std::vector<VARIANT> arguments(m_values.size());
    for (size_t i = 0; i < m_values.size(); ++i) {
        auto passing = static_cast<Passing>(m_passing[i]);
        if (passing == Passing::ByValue) {
            // A plain bitwise copy: m_values stays the owner, and arguments is never cleared, so
            // nothing is freed twice.
            arguments[i] = m_values[i];
        } else if (passing == Passing::VariantByReference) {
            arguments[i].vt = VT_BYREF | VT_VARIANT;
            arguments[i].pvarVal = &m_values[i];
        } else {
            // A VT_I4 value becomes VT_BYREF | VT_I4. The union's members share their address, so
            // this also points at a BSTR or interface pointer held there.
            arguments[i].vt = VT_BYREF | m_values[i].vt;
            arguments[i].byref = &m_values[i].lVal;
        }
    }
    DISPPARAMS params{arguments.data(), m_named.empty() ? nullptr : m_named.data(),
                      static_cast<UINT>(arguments.size()), static_cast<UINT>(m_named.size())};
    ntsys::Variant result;
    EXCEPINFO exception{};
    UINT argument_error = 0;
    HRESULT hr = m_object->Invoke(m_member, GUID_NULL, m_locale, m_flags, &params,
                                  m_wants_result ? result.get() : nullptr, &exception, &argument_error);
    wire::Writer reply;
    reply.i32(hr);
    // A result that cannot cross is dropped rather than sent half-written.
    wire::Writer value;
    reply.u8(SUCCEEDED(value.variant(*result.get())) ? 1 : 0);
    reply.bytes(value.data());
    // The count precedes the entries in the reply but is known only after them, so they are
    // gathered apart. With argument 0 by value and 1 and 2 by reference, two entries follow,
    // marked 1 and 2.
    std::uint32_t references = 0;
    wire::Writer referenced;
    for (size_t i = 0; i < m_values.size(); ++i) {
        wire::Writer one;
        if (m_passing[i] == static_cast<std::uint8_t>(Passing::ByValue) || FAILED(one.variant(m_values[i])))
            continue;
        referenced.u32(static_cast<std::uint32_t>(i));
        referenced.bytes(one.data());
        ++references;
    }
    reply.u32(references);
    reply.bytes(referenced.data());
    reply.i32(exception.scode);
    reply.u16(exception.wCode);
    write_text(reply, exception.bstrSource);
    write_text(reply, exception.bstrDescription);
    reply.u32(argument_error);
    // Invoke leaves these strings to its caller, and they are freed only after the reply has
    // copied them; null is accepted.
    SysFreeString(exception.bstrSource);
    SysFreeString(exception.bstrDescription);
    SysFreeString(exception.bstrHelpFile);
    return reply.take();
}

} // namespace ntsys::com
