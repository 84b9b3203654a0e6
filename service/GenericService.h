// The service framework: runs a process as a service under the manager (dispatcher, main routine,
// control handler, state reports) and installs, uninstalls or starts it for a user. It knows the
// program it runs only through ServiceEvents; its identity comes from Initialize.
#pragma once

#include <ntsys/scm.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

// What the framework tells the program it runs as a service: its start, each control the handler
// carries out, and each work step of the main loop. The program (Kestrel) implements it and hands
// itself over with UseEvents, as the manager's calls are handed over with UseServiceControlCalls.
class ServiceEvents {
  public:
    virtual ~ServiceEvents() = default;
    virtual void OnInitialize(const std::vector<std::u16string>& sParameters) = 0;
    virtual void OnStop() = 0;
    virtual void OnPause() = 0;
    virtual void OnContinue() = 0;
    virtual void OnInterrogate() = 0;
    virtual void OnShutdown() = 0;
    // A custom code, 128 to 255.
    virtual void OnUserControl(LONG code) = 0;
    virtual void Run() = 0;
};

// The manager's calls that the main routine and the handler make. The defaults are the platform's;
// tests put recorders in their place to see every state report in its order.
struct ServiceControlCalls {
    std::function<SERVICE_STATUS_HANDLE(LPCSTR, LPHANDLER_FUNCTION)> RegisterHandler =
        RegisterServiceCtrlHandlerA;
    std::function<BOOL(SERVICE_STATUS_HANDLE, LPSERVICE_STATUS)> ReportStatus = SetServiceStatus;
};

class GenericService {
  public:
    void Initialize(const std::u16string& xstrServiceName, const std::u16string& xstrDisplayName,
                    LONG xlngSleepInterval);
    void ProcessCommand(const std::u16string& xstrCmdLine);

    LONG oServiceMain(const std::vector<std::u16string>& sParameters);
    void oHandler(LONG xlngCtrCode);
    void UpdateState(LONG xlngState);
    bool IsRunning() const { return mblnIsRunning; }

    void UseServiceControlCalls(ServiceControlCalls calls) { m_calls = std::move(calls); }
    // The program told of the service's events; none (null) until it hands itself over, and again
    // before it goes.
    void UseEvents(ServiceEvents* events) { m_events = events; }

  private:
    bool StartProcess();
    bool RegisterHandler();
    void RunMainLoop();
    void CarryOut(LONG xlngCtrCode, ServiceEvents* demo);
    // Sets IsRunning, the paused flag and the keep-running flag, in this order.
    void SetFlags(bool is_running, bool paused, bool keep_running);
    void LogUnknownControl(LONG xlngCtrCode);

    void ShowHelp();
    void ShowVersion();
    void InstallBranch();
    void UninstallBranch();

    std::u16string ExeName();
    bool InstallService();
    bool IsServiceInstalled();
    bool UnInstallService();
    bool StartFromCmdLine();
    SC_HANDLE OpenManager(const std::u16string& procedure);
    SC_HANDLE OpenOwnService(SC_HANDLE manager, DWORD access, const std::u16string& procedure);
    void ReportFailure(const std::u16string& procedure, const std::u16string& phrase, DWORD error);

    std::u16string mstrServiceName; // The service's key name at the manager.
    std::u16string mstrDisplayName; // Display name, and the first words of every box.
    LONG mlngSleepInterval = 0;     // Seconds between two work steps.

    // The loop's flags change under this lock, so a paused loop waiting on m_flags_changed never
    // misses the continue or stop that should wake it.
    std::mutex m_flags_lock;
    std::condition_variable m_flags_changed;
    std::atomic<bool> mblnContinue{false};  // The main loop runs while this is set.
    std::atomic<bool> mblnPaused{false};    // While set, the main loop neither counts nor runs: it waits.
    std::atomic<bool> mblnIsRunning{false}; // Value of IsRunning.
    std::atomic<SERVICE_STATUS_HANDLE> mhServiceStatus{0}; // From the handler registration; 0 until then.
    SERVICE_STATUS mudtStatus{}; // The record reported to the manager; guarded by m_status_lock.
    LONG lngTicks = 0;           // Main loop passes since the last work step; service thread only.

    // Held by the handler for a whole request and by every state change of the main routine, so that
    // the stopped report always comes after the stop-pending reports of the same request.
    std::recursive_mutex m_status_lock;
    ServiceControlCalls m_calls;                   // Where registration and reports go.
    std::atomic<ServiceEvents*> m_events{nullptr}; // The program run as the service; the handler reads it.
};
