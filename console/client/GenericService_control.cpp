// Starting and controlling services, and polling their state.
#include "GenericService.h"
#include "ScHandle.h"

#include <ntsys/kernel.h>
#include <ntsys/text.h>
#include <ntsys/ui.h>

#include <api_error_text.h>

#include <optional>
#include <string>

namespace helmdesk {

namespace {

// Shares the parameter of Control_Service with the real control codes, so it has to be told apart
// before ControlService is reached.
constexpr std::int32_t request_start = 9; // The console's own code: started, never sent.

// The right a request needs on the service; nullopt for a code the client does not send.
std::optional<DWORD> access_for(std::int32_t code) {
    switch (code) {
    case request_start:
        return SERVICE_START;
    case SERVICE_CONTROL_STOP:
    case SERVICE_CONTROL_SHUTDOWN:
        return SERVICE_STOP;
    case SERVICE_CONTROL_PAUSE:
    case SERVICE_CONTROL_CONTINUE:
        return SERVICE_PAUSE_CONTINUE;
    case SERVICE_CONTROL_INTERROGATE:
        return SERVICE_INTERROGATE;
    default:
        // Both ends belong to the user-defined range: 128 and 255 pass, while 127 and 256 fall
        // through to nullopt.
        if (code >= 128 && code <= 255)
            return SERVICE_USER_DEFINED_CONTROL;
        return std::nullopt;
    }
}

} // namespace

void ShowFailureMessage(unsigned long error_number) {
    std::string text = "Failed: Error " + std::to_string(error_number) + ", " +
                       ntsys::to_utf8(GetAPIErrorText(static_cast<long>(error_number)));
    // Over the window the user acted in, as the window's own boxes are.
    MessageBoxA(GetActiveWindow(), text.c_str(), "Helmdesk", MB_OK);
}

Variant GenericService::Control_Service(std::int32_t xlngControlCode, const std::u16string& xstrServiceName) {
    // The code is checked before anything is opened, so an unsupported one returns false without a
    // connection or a message.
    auto access = access_for(xlngControlCode);
    if (!access)
        return Variant(false);
    ScHandle manager = open_manager(mstrComputerName);
    if (!manager)
        return Variant(false);
    ScHandle service(OpenServiceA(manager.get(), ntsys::to_utf8(xstrServiceName).c_str(), *access));
    if (!service)
        return Variant(false);

    SERVICE_STATUS status{};
    // TRUE means only that the request was accepted. A start may still be pending, so a caller
    // that needs the new state polls CheckStatus.
    BOOL accepted = xlngControlCode == request_start
                        ? StartServiceA(service.get(), 0, nullptr)
                        : ControlService(service.get(), DWORD(xlngControlCode), &status);
    // The error is read while both handles are still open, because closing them could overwrite
    // it. The failed opens above return false silently; only a refused request shows a message.
    if (!accepted)
        ShowFailureMessage(GetLastError());
    return Variant(accepted != FALSE);
}

bool GenericService::CheckStatus(const std::u16string& xstrServiceName, std::int32_t xlngStateToCheck) {
    ScHandle manager = open_manager(mstrComputerName);
    if (!manager)
        return false;
    ScHandle service(
        OpenServiceA(manager.get(), ntsys::to_utf8(xstrServiceName).c_str(), SERVICE_QUERY_STATUS));
    if (!service)
        return false;
    SERVICE_STATUS status{};
    // False can mean that the service could not be opened, that the query failed or that the state
    // differs. Only the failed query shows a message.
    if (!QueryServiceStatus(service.get(), &status)) {
        ShowFailureMessage(GetLastError());
        return false;
    }
    return std::int32_t(status.dwCurrentState) == xlngStateToCheck;
}

} // namespace helmdesk
