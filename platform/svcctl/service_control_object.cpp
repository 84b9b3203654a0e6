/*
 * Answers the host's calls on the control. Setters overwrite plain members, which Install,
 * LogEvent, the settings and StartService read at the time of the call, converting text to UTF-8
 * for the functions that do the work. StartService copies the properties into a ServiceRun, which
 * calls back through raise() to reach the sink held by the connection point. The properties must
 * therefore be set first: a later change does not alter a service already installed or running.
 */
#include "svcctl/service_control_object.h"

#include "svcctl/service_installation.h"

#include <ntsys/text.h>

namespace {

const char message_file_name[] = "ServiceControlMessages.dll";

// SysStringLen gives 0 for a null BSTR, so null becomes an empty string; taking the length from it
// also keeps embedded null characters.
std::u16string text_of(BSTR text) {
    return std::u16string(text ? text : u"", SysStringLen(text));
}

std::string utf8_of(BSTR text) {
    return ntsys::to_utf8(text_of(text));
}

// Allocates a new BSTR that the caller must free. An empty text still gives a non-null one of
// length zero, so null here means that memory ran out.
HRESULT hand_out(const std::u16string& text, BSTR* result) {
    if (!result)
        return E_POINTER;
    *result = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    return *result ? S_OK : E_OUTOFMEMORY;
}

template <typename T> HRESULT hand_out(T value, T* result) {
    if (!result)
        return E_POINTER;
    *result = value;
    return S_OK;
}

HRESULT answer(bool value, VARIANT_BOOL* result) {
    return hand_out(value ? VARIANT_TRUE : VARIANT_FALSE, result);
}

// The message file sits beside this library.
std::string message_file_path() {
    // The address of a function in this library finds the library's path, not the host program's.
    // From /opt/a/b.so the last slash is at 6 and the 7 characters /opt/a/ are kept; without a
    // slash the bare file name remains.
    std::string library = ntsys::module_path_of(reinterpret_cast<const void*>(&message_file_path));
    size_t slash = library.rfind('/');
    return (slash == std::string::npos ? std::string() : library.substr(0, slash + 1)) + message_file_name;
}

} // namespace

ServiceControlObject::ServiceControlObject(ntsys::ServerModule& module)
    : DispatchObject(module, IID__ServiceControl) {}

// The service ends before the sink and the point go.
ServiceControlObject::~ServiceControlObject() {
    m_run.reset();
}

HRESULT ServiceControlObject::QueryInterface(REFIID riid, void** ppvObject) {
    // The container is a second base at its own address within the object, hence the cast;
    // DispatchObject answers for the other interfaces.
    if (ppvObject && riid == IID_IConnectionPointContainer) {
        *ppvObject = static_cast<IConnectionPointContainer*>(this);
        AddRef();
        return S_OK;
    }
    return DispatchObject::QueryInterface(riid, ppvObject);
}

HRESULT ServiceControlObject::get_ControlsAccepted(LONG* result) {
    return hand_out(ControlsAccepted, result);
}
HRESULT ServiceControlObject::put_ControlsAccepted(LONG value) {
    ControlsAccepted = value;
    return S_OK;
}
HRESULT ServiceControlObject::get_DisplayName(BSTR* result) {
    return hand_out(DisplayName, result);
}
HRESULT ServiceControlObject::put_DisplayName(BSTR value) {
    DisplayName = text_of(value);
    return S_OK;
}
HRESULT ServiceControlObject::get_Interactive(VARIANT_BOOL* result) {
    return answer(Interactive, result);
}
HRESULT ServiceControlObject::put_Interactive(VARIANT_BOOL value) {
    Interactive = value != VARIANT_FALSE;
    return S_OK;
}
HRESULT ServiceControlObject::get_Debug(VARIANT_BOOL* result) {
    return answer(Debug, result);
}
HRESULT ServiceControlObject::put_Debug(VARIANT_BOOL value) {
    Debug = value != VARIANT_FALSE;
    return S_OK;
}
HRESULT ServiceControlObject::get_ServiceName(BSTR* result) {
    return hand_out(ServiceName, result);
}
HRESULT ServiceControlObject::put_ServiceName(BSTR value) {
    ServiceName = text_of(value);
    return S_OK;
}
HRESULT ServiceControlObject::get_StartMode(LONG* result) {
    return hand_out(StartMode, result);
}
HRESULT ServiceControlObject::put_StartMode(LONG value) {
    StartMode = value;
    return S_OK;
}

// Shared by Install and StartService, so both use the same type as long as Interactive is
// unchanged: 0x10 alone, 0x110 with the interactive flag.
DWORD ServiceControlObject::service_type() const {
    return SERVICE_WIN32_OWN_PROCESS | (Interactive ? SERVICE_INTERACTIVE_PROCESS : 0);
}

HRESULT ServiceControlObject::Install(VARIANT_BOOL* result) {
    // Checked before anything is created, so a call with no place for the answer leaves no service
    // behind.
    if (!result)
        return E_POINTER;
    ServiceInstallation installation{
        ntsys::to_utf8(ServiceName),   ntsys::to_utf8(DisplayName), service_type(),
        static_cast<DWORD>(StartMode), quoted_program_path(),       message_file_path()};
    return answer(install_service(installation), result);
}

HRESULT ServiceControlObject::Uninstall(VARIANT_BOOL* result) {
    if (!result)
        return E_POINTER;
    return answer(uninstall_service(ntsys::to_utf8(ServiceName)), result);
}

HRESULT ServiceControlObject::LogEvent(SHORT EventType, LONG ID, BSTR Message, VARIANT_BOOL* result) {
    if (!result)
        return E_POINTER;
    return answer(write_entry(ntsys::to_utf8(ServiceName), static_cast<WORD>(EventType),
                              static_cast<DWORD>(ID), utf8_of(Message)),
                  result);
}

HRESULT ServiceControlObject::SaveSetting(BSTR Section, BSTR Key, BSTR* Value, VARIANT_BOOL* result) {
    if (!Value || !result)
        return E_POINTER;
    return answer(save_setting(ntsys::to_utf8(ServiceName), utf8_of(Section), utf8_of(Key), utf8_of(*Value)),
                  result);
}

HRESULT ServiceControlObject::GetSetting(BSTR Section, BSTR Key, BSTR Default, BSTR* result) {
    if (!result)
        return E_POINTER;
    std::string value =
        read_setting(ntsys::to_utf8(ServiceName), utf8_of(Section), utf8_of(Key), utf8_of(Default));
    return hand_out(ntsys::to_utf16(value), result);
}

HRESULT ServiceControlObject::StartService() {
    // Only the destructor clears m_run, so one object starts at most one service, even after that
    // one has stopped.
    if (m_run)
        return E_UNEXPECTED;
    ServiceRunSetup setup;
    setup.name = ntsys::to_utf8(ServiceName);
    setup.service_type = service_type();
    // Keeps just the two optional bits: a host that sets 7 gets 6 here.
    setup.controls_accepted =
        static_cast<DWORD>(ControlsAccepted) & (SERVICE_ACCEPT_PAUSE_CONTINUE | SERVICE_ACCEPT_SHUTDOWN);
    setup.debug = Debug;
    // Holds a bare this pointer, which relies on the destructor resetting m_run while m_events
    // still exists.
    setup.raise = [this](DISPID event, LONG code) { return raise(event, code); };
    // Copies the name, so entries keep the source the service was started with if ServiceName is
    // set later.
    setup.log = [name = setup.name](WORD type, DWORD id, const std::u16string& text) {
        write_entry(name, type, id, ntsys::to_utf8(text));
    };
    auto run = std::make_unique<ServiceRun>(std::move(setup));
    // The run is stored only after a successful start; a failed one is destroyed here and m_run
    // stays empty, so StartService may be tried again.
    if (HRESULT hr = run->start(); FAILED(hr))
        return hr;
    m_run = std::move(run);
    return S_OK;
}

bool ServiceControlObject::raise(DISPID event, LONG code) {
    // The local pointer keeps the sink alive through the call, even if its handler unadvises it.
    // Without a sink the event counts as refused.
    ntsys::ComPtr<IDispatch> sink = m_events.sink();
    return raise_event(sink.get(), event, code);
}

HRESULT ServiceControlObject::EnumConnectionPoints(IEnumConnectionPoints** ppEnum) {
    if (ppEnum)
        *ppEnum = nullptr;
    return E_NOTIMPL;
}

HRESULT ServiceControlObject::FindConnectionPoint(REFIID riid, IConnectionPoint** ppCP) {
    if (!ppCP)
        return E_POINTER;
    *ppCP = nullptr;
    if (riid != IID__ServiceControlEvents)
        return CONNECT_E_NOCONNECTION;
    // The point shares the control's reference count, so a host that holds the point keeps the
    // whole control alive.
    m_events.AddRef();
    *ppCP = &m_events;
    return S_OK;
}
