// GenericService for a user who runs the program by hand: install, uninstall, and start through the
// manager. Every operation opens its own handles and closes them before it returns.
#include "GenericService.h"

#include "modAPI_Error.h"
#include "modMain.h"
#include "modMessages.h"

#include <ntsys/eventlog.h>
#include <ntsys/kernel.h>
#include <ntsys/sc_handle.h>
#include <ntsys/text.h>

namespace {

const std::u16string kCrLf = u"\r\n";

using ServiceHandle = ntsys::ScHandle;

} // namespace

void GenericService::InstallBranch() {
    // Comes before the check, so the event source is registered even when the service turns out to
    // be installed already, and before the calls below can log a failure.
    RegisterAppEventSource();
    if (IsServiceInstalled())
        ShowMessage(mstrDisplayName + u" is already installed", u"Warning");
    else if (InstallService())
        ShowMessage(mstrDisplayName + u" has been sucessfully installed", u"Success!");
    else
        ShowMessage(mstrDisplayName + u" could not been installed", u"Failure!");
}

void GenericService::UninstallBranch() {
    // The check comes first so that a missing service gets a warning of its own and not the
    // failure box.
    if (!IsServiceInstalled())
        ShowMessage(mstrDisplayName + u" is not installed", u"Warning");
    else if (UnInstallService())
        ShowMessage(mstrDisplayName + u" has been successfully uninstalled" + kCrLf + kCrLf +
                        u"You must delete file " + ExeName() +
                        u" manually if you are removing the system permanently.",
                    u"Success!");
    else
        ShowMessage(mstrDisplayName + u" could not be uninstalled.", u"Failure!");
}

// The program's own full path. Programs here carry no extension and folders are joined with "/",
// so the folder, one "/" and the file name as it is name the file that really runs.
std::u16string GenericService::ExeName() {
    std::u16string path = ProgramPath();
    // Without a "/" rfind gives npos, and npos + 1 wraps to 0, so the whole path is taken as the
    // name.
    std::u16string name = path.substr(path.rfind(u'/') + 1);
    std::u16string folder = Trim(ProgramFolder());
    // Emptiness is tested first because back() needs at least one character. "/opt/app" gains a
    // "/", while "/" stays as it is.
    if (folder.empty() || folder.back() != u'/')
        folder += u'/';
    return folder + name;
}

// The error is a parameter because callers read GetLastError() right after the failed call, before
// the logging here could replace it.
void GenericService::ReportFailure(const std::u16string& procedure, const std::u16string& phrase,
                                   DWORD error) {
    LogMessage(u"Pendulum2.GenericService", procedure, static_cast<LONG>(error),
               phrase + u"." + kCrLf + GetAPIErrorText(static_cast<LONG>(error)), EVENTLOG_ERROR_TYPE);
}

// Logs a failure under the caller's procedure name and returns null, so callers only have to test
// the handle. The caller owns the result and puts it into a ServiceHandle.
SC_HANDLE GenericService::OpenManager(const std::u16string& procedure) {
    SC_HANDLE manager = OpenSCManagerA(nullptr, SERVICES_ACTIVE_DATABASEA, SC_MANAGER_ALL_ACCESS);
    if (!manager)
        ReportFailure(procedure, u"Could not OPEN the SCM", GetLastError());
    return manager;
}

// Like OpenManager, it logs before returning null. Callers pass just the access right their
// operation needs, such as DELETE or SERVICE_START.
SC_HANDLE GenericService::OpenOwnService(SC_HANDLE manager, DWORD access, const std::u16string& procedure) {
    std::string name = ntsys::to_utf8(mstrServiceName);
    SC_HANDLE service = OpenServiceA(manager, name.c_str(), access);
    if (!service)
        ReportFailure(procedure, u"Could not OPEN the service, " + mstrServiceName, GetLastError());
    return service;
}

bool GenericService::InstallService() {
    ServiceHandle manager{OpenManager(u"InstallService")};
    if (!manager)
        return false;
    std::string name = ntsys::to_utf8(mstrServiceName);
    std::string display = ntsys::to_utf8(mstrDisplayName);
    // The quotes keep a path with blanks together as one program name in the command line the
    // manager stores.
    std::string path = "\"" + ntsys::to_utf8(ExeName()) + "\"";
    // The service type matches the one oServiceMain puts into the status record; change both
    // together. SERVICE_DEMAND_START means the service runs only when somebody starts it, not at
    // system start.
    ServiceHandle service{CreateServiceA(manager.get(), name.c_str(), display.c_str(), SERVICE_ALL_ACCESS,
                                         SERVICE_WIN32_OWN_PROCESS | SERVICE_INTERACTIVE_PROCESS,
                                         SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, path.c_str(), nullptr,
                                         nullptr, nullptr, nullptr, nullptr)};
    if (!service) {
        ReportFailure(u"InstallService", u"Could not CREATE the Service, " + mstrDisplayName, GetLastError());
        return false;
    }
    return true;
}

bool GenericService::IsServiceInstalled() {
    ServiceHandle manager{OpenManager(u"IsServiceInstalled")};
    if (!manager)
        return false;
    // A service that cannot be opened counts as missing, whatever the reason.
    std::string name = ntsys::to_utf8(mstrServiceName);
    // Opened directly and not through OpenOwnService, because a missing service is an ordinary
    // answer here and must not be logged as an error.
    ServiceHandle service{OpenServiceA(manager.get(), name.c_str(), SERVICE_QUERY_CONFIG)};
    return static_cast<bool>(service);
}

bool GenericService::UnInstallService() {
    ServiceHandle manager{OpenManager(u"UnInstallService")};
    if (!manager)
        return false;
    // Declared after manager, so it is destroyed first: the service handle goes before the manager
    // handle on each return below.
    ServiceHandle service{OpenOwnService(manager.get(), DELETE, u"UnInstallService")};
    if (!service)
        return false;
    // A running service is not stopped first: the manager removes it when it next stops.
    if (!DeleteService(service.get())) {
        ReportFailure(u"UnInstallService", u"Could not UNINSTALL the service, " + mstrServiceName,
                      GetLastError());
        return false;
    }
    return true;
}

// Reached from StartProcess when the dispatcher cannot connect to the manager. The manager then
// launches the installed program, and that process enters the dispatcher itself.
bool GenericService::StartFromCmdLine() {
    ServiceHandle manager{OpenManager(u"StartFromCmdLine")};
    if (!manager)
        return false;
    ServiceHandle service{OpenOwnService(manager.get(), SERVICE_START, u"StartFromCmdLine")};
    if (!service)
        return false;
    // Success means that the manager accepted the start, not that the service already reports
    // running; nothing here waits for that state.
    if (!StartServiceA(service.get(), 0, nullptr)) {
        ReportFailure(u"StartFromCmdLine", u"Could not START the service, " + mstrServiceName,
                      GetLastError());
        return false;
    }
    return true;
}
