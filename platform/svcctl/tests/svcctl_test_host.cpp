// A host for the control's tests: `svcctl_test_host NAME [refuse-start] [refuse-pause] [slow-pause]
// [debug]`. It places the control, logs each event it receives as an information entry (identifier =
// the event's DISPID, text = its name), answers Success as told and runs until the control ends it.
#include "ServiceControl.h"

#include <ntsys/com_ptr.h>
#include <ntsys/scm.h>

#include <QCoreApplication>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <set>
#include <string>
#include <thread>

namespace {

// Filled in main before the control exists and only read after that, so it needs no lock.
std::set<std::string> g_behaviour; // The words of the command line after the name.

// Type 4 is EVENTLOG_INFORMATION_TYPE. The answer in written is not looked at: a failed write
// shows in the test as a missing entry.
void log(_ServiceControl& control, DISPID event, const char16_t* name) {
    ntsys::Bstr text{std::u16string_view(name)};
    VARIANT_BOOL written = VARIANT_FALSE;
    control.LogEvent(4, event, text.get(), &written);
}

// Receives the control's events through IDispatch alone. The reference count starts at 1 for
// main's own hold, and reaching 0 deletes nothing.
class Sink final : public IDispatch {
  public:
    explicit Sink(_ServiceControl& control) : m_control(control) {}
    HRESULT QueryInterface(REFIID riid, void** object) override {
        // The events' own interface is refused too, so a caller has to go through Invoke with a
        // DISPID.
        if (riid != IID_IUnknown && riid != IID_IDispatch) {
            *object = nullptr;
            return E_NOINTERFACE;
        }
        *object = this;
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return ++m_references; }
    ULONG Release() override { return --m_references; } // Lives on main's stack.
    HRESULT GetTypeInfoCount(UINT* count) override {
        *count = 0;
        return S_OK;
    }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return DISP_E_BADINDEX; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return DISP_E_UNKNOWNNAME; }
    HRESULT Invoke(DISPID event, REFIID, LCID, WORD, DISPPARAMS* parameters, VARIANT*, EXCEPINFO*,
                   UINT*) override {
        // Indexed by DISPID. These start at 1, so the first element only fills place 0, and the
        // range check below must come before the lookup.
        static const char16_t* const names[] = {u"", u"Start", u"Stop", u"Pause", u"Continue", u"Control"};
        if (event < DISPID_Event_Start || event > DISPID_Event_Control)
            return DISP_E_MEMBERNOTFOUND;
        // Logged before the delay and before the answer, so that refused and slow events leave
        // their entry too.
        log(m_control, event, names[event]);
        // Blocks the thread that delivers the event, long enough for the check point to reach 0x3
        // in the test of the pending state.
        if (event == DISPID_Event_Pause && g_behaviour.contains("slow-pause"))
            std::this_thread::sleep_for(std::chrono::seconds(3));
        bool refuse = (event == DISPID_Event_Start && g_behaviour.contains("refuse-start")) ||
                      (event == DISPID_Event_Pause && g_behaviour.contains("refuse-pause"));
        // Success comes as a reference to a boolean. An event whose single argument has another
        // type is left untouched.
        if (parameters->cArgs == 1 && parameters->rgvarg[0].vt == (VT_BOOL | VT_BYREF))
            *parameters->rgvarg[0].pboolVal = refuse ? VARIANT_FALSE : VARIANT_TRUE;
        // Without the manager nothing else comes: the run ends after its start.
        if (event == DISPID_Event_Start && g_behaviour.contains("debug"))
            QCoreApplication::exit(0);
        return S_OK;
    }

  private:
    _ServiceControl& m_control;
    std::atomic<ULONG> m_references{1};
};

} // namespace

// Exits with 2 without a service name, with 3 when the control cannot be created or started, and
// otherwise with the event loop's code.
int main(int argc, char** argv) {
    // Must exist before the control starts, as WindowThread::open fails without an application
    // object.
    QCoreApplication application(argc, argv);
    if (argc < 2)
        return 2;
    for (int i = 2; i < argc; ++i)
        g_behaviour.insert(argv[i]);
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    int exit_code = 3;
    {
        // The inner block releases the control and the connection point before CoUninitialize
        // runs.
        ntsys::ComPtr<_ServiceControl> control;
        if (FAILED(CoCreateInstance(CLSID_ServiceControl, nullptr, CLSCTX_INPROC_SERVER, IID__ServiceControl,
                                    control.put_void())))
            return 3;
        std::string name = argv[1];
        control->put_ServiceName(ntsys::Bstr(std::u16string(name.begin(), name.end())).get());
        control->put_ControlsAccepted(SERVICE_ACCEPT_PAUSE_CONTINUE | SERVICE_ACCEPT_SHUTDOWN);
        control->put_Debug(g_behaviour.contains("debug") ? VARIANT_TRUE : VARIANT_FALSE);
        Sink sink(*control.get());
        ntsys::ComPtr<IConnectionPointContainer> container;
        ntsys::ComPtr<IConnectionPoint> point;
        DWORD cookie = 0;
        control.query(IID_IConnectionPointContainer, container);
        container->FindConnectionPoint(IID__ServiceControlEvents, point.put());
        // The sink is connected before StartService, so that the Start event cannot be missed.
        point->Advise(&sink, &cookie);
        if (HRESULT hr = control->StartService(); SUCCEEDED(hr))
            exit_code = application.exec();
        else
            std::fprintf(stderr, "StartService failed with 0x%08X\n", static_cast<unsigned>(hr));
        // The sink is a local that no reference keeps alive, so it has to be disconnected before
        // it goes out of scope.
        point->Unadvise(cookie);
    }
    CoUninitialize();
    return exit_code;
}
