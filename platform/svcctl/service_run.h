// The running service: the dispatcher on a thread of its own, the main routine and the control
// handler, the states reported to the manager, and the events raised on the host's window thread.
#pragma once

#include "svcctl/window_thread.h"

#include <ntsys/oleauto.h>
#include <ntsys/scm.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

struct ServiceRunSetup {
    std::string name; // The service's key name.
    DWORD service_type = SERVICE_WIN32_OWN_PROCESS;
    DWORD controls_accepted = 0; // Besides stop, which is always accepted.
    bool debug = false;          // Raise Start without the manager, and nothing else.
    // Raises one event on the window thread; for Start, Pause and Continue, the handler's Success.
    std::function<bool(DISPID event, LONG code)> raise;
    // Writes an entry of the control's own (a failure to reach the manager).
    std::function<void(WORD type, DWORD id, const std::u16string& text)> log;
};

class ServiceRun {
  public:
    explicit ServiceRun(ServiceRunSetup setup) : m_setup(std::move(setup)) {}
    // Reports stopped if the service still runs, then waits for the dispatcher to end.
    ~ServiceRun();
    ServiceRun(const ServiceRun&) = delete;
    ServiceRun& operator=(const ServiceRun&) = delete;

    // On the host's window thread: E_UNEXPECTED without an event loop there or on a second start,
    // ERROR_SERVICE_NO_THREAD (as an HRESULT) when the dispatcher's thread cannot be started.
    HRESULT start();

  private:
    static void service_main(DWORD argc, LPSTR* argv);
    static DWORD handler(DWORD control, DWORD event_type, LPVOID event_data, LPVOID context);

    void run_dispatcher();
    void main_routine();
    DWORD on_control(DWORD control);
    DWORD change_state(DWORD target, DWORD pending, DISPID event);
    void stop(DWORD exit_code);
    // Raises the event and waits for it, keeping the pending state fresh meanwhile.
    bool raise(DISPID event, LONG code, bool pending);
    DWORD state();
    void report(DWORD state, DWORD exit_code = NO_ERROR);
    void bump_check_point();
    void end_host_loop();

    ServiceRunSetup m_setup;
    WindowThread m_window;    // Where the events run.
    std::thread m_dispatcher; // Runs the dispatcher until every service has stopped.
    std::mutex m_event_lock;  // One event at a time.

    std::mutex m_status_lock;           // Guards the status and its handle.
    SERVICE_STATUS m_status{};          // What was last reported.
    SERVICE_STATUS_HANDLE m_handle = 0; // From the handler's registration; 0 until then.

    std::mutex m_stop_lock; // Guards m_stopped.
    std::condition_variable m_stop_changed;
    bool m_stopped = false; // Stopped has been reported (or will never be).
};
