/*
 * Wraps an automation object, created from its ProgID, so that callers get an optional fault back
 * instead of a COM result. The constructor creates the object and connects a sink for its events.
 * Put and Call then reach it through Invoke by dispatch identifier, and a failure comes back as a
 * number and a text. Events run the other way: the object invokes the sink, which checks the
 * arguments and runs the matching handler.
 */
#include "NTServiceOCX.h"

#include <ServiceControl.h>
#include <ntsys/com_object.h>

namespace {

const char16_t kProgId[] = u"Ntsys.ServiceControl";

// The text of a failed call: the object's own description when it gave one.
Fault FaultOfCall(HRESULT hr, const EXCEPINFO& exception) {
    // DISP_E_EXCEPTION says only that the object raised an error; the code itself is in scode. If
    // scode is 0, DISP_E_EXCEPTION stays the fault's number.
    Fault fault = FaultOf(hr == DISP_E_EXCEPTION && exception.scode != 0 ? exception.scode : hr);
    if (hr == DISP_E_EXCEPTION && exception.bstrDescription)
        fault.description.assign(exception.bstrDescription, SysStringLen(exception.bstrDescription));
    // The caller of Invoke owns these strings. They go after the description has been copied, and
    // SysFreeString accepts a null one.
    SysFreeString(exception.bstrSource);
    SysFreeString(exception.bstrDescription);
    SysFreeString(exception.bstrHelpFile);
    return fault;
}

} // namespace

// Late bound, as the control calls it: Invoke with the event's identifier.
class NTServiceOCX::Sink final : public ntsys::ComObject<Sink, IDispatch> {
  public:
    explicit Sink(ServiceEvents events) : m_events(std::move(events)) {}

    // The event interface's own identifier must be answered too, since a connection point may ask
    // the sink for it when advised.
    bool answers(REFIID riid) const { return riid == IID_IDispatch || riid == IID__ServiceControlEvents; }
    HRESULT GetTypeInfoCount(UINT* pctinfo) override {
        if (!pctinfo)
            return E_INVALIDARG;
        *pctinfo = 0;
        return S_OK;
    }
    // Matches the count of 0 above: with no type information, every index is out of range.
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return DISP_E_BADINDEX; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return DISP_E_UNKNOWNNAME; }
    HRESULT Invoke(DISPID dispIdMember, REFIID, LCID, WORD, DISPPARAMS* pDispParams, VARIANT*, EXCEPINFO*,
                   UINT*) override {
        switch (dispIdMember) {
        case DISPID_Event_Start:
            return WithSuccess(m_events.Start, pDispParams);
        case DISPID_Event_Pause:
            return WithSuccess(m_events.Pause, pDispParams);
        case DISPID_Event_Continue:
            return WithSuccess(m_events.Continue, pDispParams);
        case DISPID_Event_Stop:
            if (m_events.Stop)
                m_events.Stop();
            return S_OK;
        case DISPID_Event_Control: {
            if (!pDispParams || pDispParams->cArgs != 1)
                return DISP_E_BADPARAMCOUNT;
            // Converting first lets the code arrive as another numeric type: a VT_I2 of 130
            // reaches the handler as the LONG 130.
            ntsys::Variant code;
            if (FAILED(VariantChangeType(code.put(), &pDispParams->rgvarg[0], 0, VT_I4)))
                return DISP_E_TYPEMISMATCH;
            if (m_events.Control)
                m_events.Control(code->lVal);
            return S_OK;
        }
        default:
            return DISP_E_MEMBERNOTFOUND;
        }
    }

  private:
    friend ComObject;
    ~Sink() = default;

    // The flag is both input and output: the handler sees the control's value as a bool and its
    // change is written back. Without a handler the flag keeps its meaning. Anything but a single
    // VT_BOOL by reference is refused before the pointer is used.
    static HRESULT WithSuccess(const std::function<void(bool&)>& handler, DISPPARAMS* parameters) {
        if (!parameters || parameters->cArgs != 1 || parameters->rgvarg[0].vt != (VT_BOOL | VT_BYREF) ||
            !parameters->rgvarg[0].pboolVal)
            return DISP_E_TYPEMISMATCH;
        VARIANT_BOOL* success = parameters->rgvarg[0].pboolVal;
        bool value = *success != VARIANT_FALSE;
        if (handler)
            handler(value);
        *success = value ? VARIANT_TRUE : VARIANT_FALSE;
        return S_OK;
    }

    ServiceEvents m_events; // The window's handlers.
};

NTServiceOCX::NTServiceOCX(ServiceEvents events) {
    CLSID clsid{};
    m_created = CLSIDFromProgID(kProgId, &clsid);
    if (SUCCEEDED(m_created))
        m_created =
            CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch, m_control.put_void());
    if (FAILED(m_created))
        return;
    m_sink = ntsys::ComPtr<IDispatch>::adopt(new Sink(std::move(events)));
    // A control without this connection point still serves Put and Call; m_cookie then stays 0 and
    // no event arrives.
    ntsys::ComPtr<IConnectionPointContainer> container;
    if (SUCCEEDED(m_control.query(IID_IConnectionPointContainer, container)) &&
        SUCCEEDED(container->FindConnectionPoint(IID__ServiceControlEvents, m_point.put())))
        m_point->Advise(m_sink.get(), &m_cookie);
}

NTServiceOCX::~NTServiceOCX() {
    // Disconnects while m_point and m_sink are still held, so the control stops calling handlers
    // whose owner is going away.
    if (m_point && m_cookie != 0)
        m_point->Unadvise(m_cookie);
}

std::optional<Fault> NTServiceOCX::Put(DISPID id, ntsys::Variant value) {
    // With no control, the fault is the one that creating it ended with, so the first step that
    // uses it reports the cause.
    if (!m_control)
        return FaultOf(m_created);
    // Invoke expects the new value of a property as a named argument with the identifier
    // DISPID_PROPERTYPUT.
    DISPID named = DISPID_PROPERTYPUT;
    DISPPARAMS parameters{value.get(), &named, 1, 1};
    EXCEPINFO exception{};
    HRESULT hr =
        m_control->Invoke(id, GUID_NULL, 0, DISPATCH_PROPERTYPUT, &parameters, nullptr, &exception, nullptr);
    if (FAILED(hr))
        return FaultOfCall(hr, exception);
    return std::nullopt;
}

std::optional<Fault> NTServiceOCX::Call(DISPID id, std::vector<ntsys::Variant> arguments,
                                        ntsys::Variant* result) {
    if (!m_control)
        return FaultOf(m_created);
    // Invoke takes the arguments last first.
    std::vector<VARIANT> reversed;
    // These are plain structure copies: arguments still owns the strings and must outlive the
    // Invoke. A call with section, key, value is sent as value, key, section.
    for (auto it = arguments.rbegin(); it != arguments.rend(); ++it)
        reversed.push_back(*it->get());
    DISPPARAMS parameters{reversed.empty() ? nullptr : reversed.data(), nullptr,
                          static_cast<UINT>(reversed.size()), 0};
    ntsys::Variant ignored;
    EXCEPINFO exception{};
    HRESULT hr = m_control->Invoke(id, GUID_NULL, 0, DISPATCH_METHOD, &parameters,
                                   result ? result->put() : ignored.put(), &exception, nullptr);
    if (FAILED(hr))
        return FaultOfCall(hr, exception);
    return std::nullopt;
}
