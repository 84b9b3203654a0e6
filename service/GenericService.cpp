#include "GenericService.h"

#include "modAPI_Error.h"
#include "modMain.h"
#include "modMessages.h"
#include "version_resource.h"

#include <ntsys/eventlog.h>
#include <ntsys/kernel.h>
#include <ntsys/text.h>

#include <thread>

namespace {

const std::u16string kCrLf = u"\r\n";
const std::u16string kSource = u"Pendulum2.GenericService";

// Matches anywhere in the text, not only whole words, so "/install" counts as "/i".
bool ContainsAny(const std::u16string& text, std::initializer_list<const char16_t*> switches) {
    for (const char16_t* candidate : switches) {
        if (text.find(candidate) != std::u16string::npos)
            return true;
    }
    return false;
}

} // namespace

void GenericService::Initialize(const std::u16string& xstrServiceName, const std::u16string& xstrDisplayName,
                                LONG xlngSleepInterval) {
    mstrServiceName = xstrServiceName;
    mstrDisplayName = xstrDisplayName;
    mlngSleepInterval = xlngSleepInterval;
}

void GenericService::ProcessCommand(const std::u16string& xstrCmdLine) {
    // Lower case first, because the switches below are written in lower case: "/I" then works like
    // "/i".
    std::u16string command = LowerCase(xstrCmdLine);
    // The first switch found decides, in this order; a question mark anywhere asks for help.
    if (ContainsAny(command, {u"-?", u"/?", u"?"}))
        ShowHelp();
    else if (ContainsAny(command, {u"-v", u"/v"}))
        ShowVersion();
    else if (ContainsAny(command, {u"-i", u"/i"}))
        InstallBranch();
    else if (ContainsAny(command, {u"-u", u"/u"}))
        UninstallBranch();
    else
        StartProcess();
}

void GenericService::ShowHelp() {
    ShowMessage(mstrDisplayName + kCrLf + u"    - Use /i or -i to install the service" + kCrLf +
                    u"    - Use /u or -u to un-install the service" + kCrLf +
                    u"    - Use /v or -v to get the version number" + kCrLf +
                    u"    - Use /? or -? to get this message",
                u"Information");
}

void GenericService::ShowVersion() {
    // The third number is left out: a file version of 2, 1, 0, 7 is shown as "Version 2.1.7".
    const VersionResource& version = ProgramVersion();
    ShowMessage(mstrDisplayName + kCrLf + u" Version " + DecimalText(version.FileVersion[0]) + u"." +
                    DecimalText(version.FileVersion[1]) + u"." + DecimalText(version.FileVersion[3]),
                u"Version");
}

bool GenericService::StartProcess() {
    std::string name = ntsys::to_utf8(mstrServiceName);
    // The table ends with a null pair. The entry points into name, which lives in this frame until
    // the dispatcher returns, and that happens only after the service has stopped or the
    // connection has failed.
    SERVICE_TABLE_ENTRYA table[2] = {{name.data(), ServiceMain}, {nullptr, nullptr}};
    if (StartServiceCtrlDispatcherA(table))
        return true;
    // Started by a user rather than by the manager: ask the manager to start the service instead.
    if (GetLastError() == ERROR_FAILED_SERVICE_CONTROLLER_CONNECT)
        return StartFromCmdLine();
    return false;
}

LONG GenericService::oServiceMain(const std::vector<std::u16string>& sParameters) {
    {
        std::lock_guard lock(m_status_lock);
        mudtStatus.dwServiceType = SERVICE_WIN32_OWN_PROCESS | SERVICE_INTERACTIVE_PROCESS;
        mudtStatus.dwControlsAccepted =
            SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_PAUSE_CONTINUE | SERVICE_ACCEPT_SHUTDOWN;
        mudtStatus.dwCurrentState = SERVICE_START_PENDING;
    }
    // Without a handler nothing is reported; the manager's start request times out on its own.
    if (!RegisterHandler())
        return 0;
    if (ServiceEvents* events = m_events)
        events->OnInitialize(sParameters);
    {
        // One unit against the handler: a stop that comes now finds the loop's flag already set.
        std::lock_guard lock(m_status_lock);
        mudtStatus.dwWin32ExitCode = 0;
        mudtStatus.dwCheckPoint = 0;
        mudtStatus.dwWaitHint = 0;
        mblnIsRunning = true;
        UpdateState(SERVICE_RUNNING);
        mblnContinue = true;
    }
    LogMessage(kSource, u"oServiceMain", 1, u"STARTED the service, " + mstrDisplayName + u".",
               EVENTLOG_INFORMATION_TYPE);
    RunMainLoop();
    UpdateState(SERVICE_STOPPED);
    return 0;
}

bool GenericService::RegisterHandler() {
    std::string name = ntsys::to_utf8(mstrServiceName);
    mhServiceStatus = m_calls.RegisterHandler(name.c_str(), Handler);
    if (mhServiceStatus != 0)
        return true;
    // Read at once, before the logging calls can change the last error.
    DWORD error = GetLastError();
    LogMessage(kSource, u"oServiceMain", static_cast<LONG>(error),
               u"Could not REGISTER the handler for " + mstrServiceName + u"." + kCrLf +
                   GetAPIErrorText(static_cast<LONG>(error)),
               EVENTLOG_ERROR_TYPE);
    return false;
}

void GenericService::RunMainLoop() {
    const long long ticks_per_step = static_cast<long long>(mlngSleepInterval) * 20;
    while (mblnContinue) {
        if (mblnPaused) {
            // Paused: the ticks stay frozen until continue or stop, and the loop sleeps till then.
            std::unique_lock lock(m_flags_lock);
            m_flags_changed.wait(lock, [&] { return !mblnPaused || !mblnContinue; });
            continue;
        }
        lngTicks++;
        if (lngTicks == ticks_per_step) {
            if (ServiceEvents* events = m_events)
                events->Run();
            lngTicks = 0;
        }
        Sleep(50);
    }
}

void GenericService::oHandler(LONG xlngCtrCode) {
    std::lock_guard lock(m_status_lock);
    CarryOut(xlngCtrCode, m_events);
    // Also the answer to interrogate: the whole record once more, handle untested.
    m_calls.ReportStatus(mhServiceStatus, &mudtStatus);
}

void GenericService::CarryOut(LONG xlngCtrCode, ServiceEvents* demo) {
    switch (xlngCtrCode) {
    case SERVICE_CONTROL_STOP:
        SetFlags(false, false, false);
        UpdateState(SERVICE_STOP_PENDING);
        if (demo)
            demo->OnStop();
        return;
    case SERVICE_CONTROL_PAUSE:
        UpdateState(SERVICE_PAUSE_PENDING);
        SetFlags(true, true, true);
        if (demo)
            demo->OnPause();
        UpdateState(SERVICE_PAUSED);
        return;
    case SERVICE_CONTROL_CONTINUE:
        UpdateState(SERVICE_CONTINUE_PENDING);
        SetFlags(true, false, true);
        if (demo)
            demo->OnContinue();
        UpdateState(SERVICE_RUNNING);
        return;
    case SERVICE_CONTROL_INTERROGATE:
        mblnIsRunning = true;
        mblnContinue = true;
        if (demo)
            demo->OnInterrogate();
        return;
    case SERVICE_CONTROL_SHUTDOWN:
        SetFlags(false, false, false);
        if (demo)
            demo->OnShutdown();
        return;
    }
    if (xlngCtrCode < 128 || xlngCtrCode > 255)
        LogUnknownControl(xlngCtrCode);
    else if (demo)
        demo->OnUserControl(xlngCtrCode);
}

void GenericService::SetFlags(bool is_running, bool paused, bool keep_running) {
    {
        std::lock_guard lock(m_flags_lock);
        mblnIsRunning = is_running;
        mblnPaused = paused;
        mblnContinue = keep_running;
    }
    // Notified after the lock is released, so the woken loop can take it immediately.
    m_flags_changed.notify_all();
}

void GenericService::LogUnknownControl(LONG xlngCtrCode) {
    LogMessage(kSource, u"oHandler", 0,
               u"Passed custom message # " + DecimalText(xlngCtrCode) + u" to " + mstrServiceName + u"." +
                   kCrLf + u"Message must be between 128 and 255, inclusive.",
               EVENTLOG_WARNING_TYPE);
}

// The state is stored even while the handle is 0; only the report is left out then.
void GenericService::UpdateState(LONG xlngState) {
    std::lock_guard lock(m_status_lock);
    mudtStatus.dwCurrentState = static_cast<DWORD>(xlngState);
    if (mhServiceStatus != 0)
        m_calls.ReportStatus(mhServiceStatus, &mudtStatus);
}
