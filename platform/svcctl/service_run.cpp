#include "svcctl/service_run.h"

#include "ServiceControl.h"

#include <ntsys/eventlog.h>
#include <ntsys/kernel.h>

#include "core/new_thread.h"

#include <QCoreApplication>

#include <atomic>

namespace {

using namespace std::chrono_literals;

// The dispatcher's main routine takes no context; one process runs one dispatcher.
std::atomic<ServiceRun*> g_run{nullptr};

// How long the manager is told a pending state may last before the next check point.
constexpr DWORD pending_wait_hint_ms = 2000;
// Half the wait hint, so a new check point is due well before the time promised with the last one
// runs out.
constexpr auto check_point_period = 1000ms;

// The service's own code in a refused start.
constexpr DWORD refused_start_code = 1;

bool is_pending(DWORD state) {
    return state == SERVICE_START_PENDING || state == SERVICE_STOP_PENDING ||
           state == SERVICE_CONTINUE_PENDING || state == SERVICE_PAUSE_PENDING;
}

std::u16string system_text(DWORD error) {
    char buffer[512] = {};
    // No arguments are passed, so inserts such as %1 must be left as they are. On failure the
    // length is 0 and the text empty.
    DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error,
                                  0, buffer, sizeof buffer, nullptr);
    std::u16string text(buffer, buffer + length);
    // System messages end in a line break, which would trail in the log entry.
    while (!text.empty() && (text.back() == u'\n' || text.back() == u'\r'))
        text.pop_back();
    return text;
}

} // namespace

ServiceRun::~ServiceRun() {
    // Closed before the join: the join blocks the window thread, so an event still waiting for
    // that thread could not finish.
    m_window.close();
    bool report_stop = false;
    {
        std::lock_guard lock(m_stop_lock);
        report_stop = !m_stopped;
        m_stopped = true;
    }
    // State 0 means that nothing was ever reported, as in debug mode, so the manager has nothing
    // to hear.
    if (report_stop && state() != SERVICE_STOPPED && state() != 0)
        report(SERVICE_STOPPED);
    m_stop_changed.notify_all();
    if (m_dispatcher.joinable())
        m_dispatcher.join();
    // Clears the slot if this run holds it. A debug run, or one refused because another run was
    // there, must leave it alone.
    ServiceRun* self = this;
    g_run.compare_exchange_strong(self, nullptr);
}

HRESULT ServiceRun::start() {
    if (!m_window.open())
        return E_UNEXPECTED;
    if (m_setup.debug) {
        // The handler's answer is dropped: a refused Start ends nothing in debug mode.
        m_window.post([this] { m_setup.raise(DISPID_Event_Start, 0); });
        return S_OK;
    }
    // The slot is taken before the thread starts, since service_main finds its run there. If the
    // thread fails, the destructor frees the slot.
    ServiceRun* expected = nullptr;
    if (!g_run.compare_exchange_strong(expected, this))
        return E_UNEXPECTED;
    auto dispatcher = ntsys::new_thread("the dispatcher's thread", &ServiceRun::run_dispatcher, this);
    if (dispatcher.is_error()) {
        // Without its thread the dispatcher never reaches the manager; the host hears it at once.
        return HRESULT_FROM_WIN32(ERROR_SERVICE_NO_THREAD);
    }
    m_dispatcher = dispatcher.release_value();
    return S_OK;
}

void ServiceRun::run_dispatcher() {
    std::string name = m_setup.name;
    // The table wants writable text, hence the local copy of the name, which lives as long as the
    // dispatcher call. The null entry ends the table.
    SERVICE_TABLE_ENTRYA table[2] = {{name.data(), &ServiceRun::service_main}, {nullptr, nullptr}};
    if (StartServiceCtrlDispatcherA(table))
        return;
    DWORD error = GetLastError();
    {
        // The main routine never ran, so the destructor is told that no stop remains to be
        // reported.
        std::lock_guard lock(m_stop_lock);
        m_stopped = true;
    }
    m_setup.log(EVENTLOG_ERROR_TYPE, 1, system_text(error));
    end_host_loop();
}

void ServiceRun::service_main(DWORD, LPSTR*) {
    if (ServiceRun* run = g_run.load())
        run->main_routine();
}

DWORD ServiceRun::handler(DWORD control, DWORD, LPVOID, LPVOID context) {
    return static_cast<ServiceRun*>(context)->on_control(control);
}

void ServiceRun::main_routine() {
    SERVICE_STATUS_HANDLE handle =
        RegisterServiceCtrlHandlerExA(m_setup.name.c_str(), &ServiceRun::handler, this);
    // Without a handle no state can be reported, so the host's loop is ended at once.
    if (handle == 0) {
        end_host_loop();
        return;
    }
    {
        // Handle and type have to be in place before the first report, which sends nothing while
        // the handle is 0.
        std::lock_guard lock(m_status_lock);
        m_handle = handle;
        m_status.dwServiceType = m_setup.service_type;
    }
    report(SERVICE_START_PENDING);
    if (!raise(DISPID_Event_Start, 0, true)) {
        stop(ERROR_SERVICE_SPECIFIC_ERROR);
        return;
    }
    report(SERVICE_RUNNING);
    std::unique_lock lock(m_stop_lock);
    // The condition is tested before sleeping, so a stop that came right after the running report
    // is not missed.
    m_stop_changed.wait(lock, [this] { return m_stopped; });
}

DWORD ServiceRun::on_control(DWORD control) {
    switch (control) {
    case SERVICE_CONTROL_STOP:
    case SERVICE_CONTROL_SHUTDOWN:
        report(SERVICE_STOP_PENDING);
        // The answer is ignored, as a stop cannot be refused.
        raise(DISPID_Event_Stop, 0, true);
        stop(NO_ERROR);
        return NO_ERROR;
    case SERVICE_CONTROL_PAUSE:
        return change_state(SERVICE_PAUSED, SERVICE_PAUSE_PENDING, DISPID_Event_Pause);
    case SERVICE_CONTROL_CONTINUE:
        return change_state(SERVICE_RUNNING, SERVICE_CONTINUE_PENDING, DISPID_Event_Continue);
    case SERVICE_CONTROL_INTERROGATE:
        report(state());
        return NO_ERROR;
    default:
        if (control < 128 || control > 255)
            return ERROR_INVALID_SERVICE_CONTROL;
        // Not a pending state, so the check point stays as it is while the handler runs.
        raise(DISPID_Event_Control, static_cast<LONG>(control), false);
        return NO_ERROR;
    }
}

// A pause while running reports pause pending, then either paused with NO_ERROR, or running again
// with the error if the handler refuses.
DWORD ServiceRun::change_state(DWORD target, DWORD pending, DISPID event) {
    DWORD before = state();
    if (before == target)
        return NO_ERROR;
    report(pending);
    bool done = raise(event, 0, true);
    report(done ? target : before);
    return done ? NO_ERROR : ERROR_SERVICE_SPECIFIC_ERROR;
}

void ServiceRun::stop(DWORD exit_code) {
    // Reported before the loop ends: once the loop is over the process may exit, and the manager
    // would not hear of the stop.
    report(SERVICE_STOPPED, exit_code);
    {
        std::lock_guard lock(m_stop_lock);
        m_stopped = true;
    }
    m_stop_changed.notify_all();
    end_host_loop();
}

bool ServiceRun::raise(DISPID event, LONG code, bool pending) {
    // Held until the handler has answered, so a control that arrives during Start waits here for
    // its turn.
    std::lock_guard one_at_a_time(m_event_lock);
    std::optional<bool> answer =
        m_window.call([this, event, code] { return m_setup.raise(event, code); }, check_point_period,
                      [this, pending] {
                          if (pending)
                              bump_check_point();
                      });
    // A host that has closed its window can no longer refuse a stop.
    return answer.value_or(event == DISPID_Event_Stop);
}

DWORD ServiceRun::state() {
    std::lock_guard lock(m_status_lock);
    return m_status.dwCurrentState;
}

void ServiceRun::report(DWORD state, DWORD exit_code) {
    std::lock_guard lock(m_status_lock);
    // Stopped is final: a handler that gives up late does not bring the service back.
    if (m_status.dwCurrentState == SERVICE_STOPPED)
        return;
    m_status.dwCurrentState = state;
    m_status.dwCheckPoint = is_pending(state) ? 1 : 0;
    m_status.dwWaitHint = is_pending(state) ? pending_wait_hint_ms : 0;
    // While starting or stopping, no controls are accepted. Otherwise stop (1) joins the host's
    // choice: 6 gives 7.
    bool settled = state == SERVICE_RUNNING || state == SERVICE_PAUSED || state == SERVICE_PAUSE_PENDING ||
                   state == SERVICE_CONTINUE_PENDING;
    m_status.dwControlsAccepted = settled ? SERVICE_ACCEPT_STOP | m_setup.controls_accepted : 0;
    m_status.dwWin32ExitCode = exit_code;
    m_status.dwServiceSpecificExitCode = exit_code == ERROR_SERVICE_SPECIFIC_ERROR ? refused_start_code : 0;
    if (m_handle != 0)
        SetServiceStatus(m_handle, &m_status);
}

// report() begins a pending state at 1, so a Start handler that takes 3.5 seconds brings the check
// point to 4.
void ServiceRun::bump_check_point() {
    std::lock_guard lock(m_status_lock);
    m_status.dwCheckPoint++;
    if (m_handle != 0)
        SetServiceStatus(m_handle, &m_status);
}

// Posted because the callers run on other threads and the loop to end belongs to the window
// thread.
void ServiceRun::end_host_loop() {
    m_window.post([] { QCoreApplication::exit(0); });
}
