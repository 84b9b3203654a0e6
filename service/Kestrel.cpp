#include "Kestrel.h"

#include "GenericService.h"
#include "modMain.h"
#include "modMessages.h"

#include <ntsys/eventlog.h>
#include <ntsys/kernel.h>
#include <ntsys/text.h>

namespace {

// The demo names itself, not the framework's service name.
const std::u16string kServiceName = u"Pendulum2";
const std::u16string kSource = u"Pendulum2.Kestrel";

void LogEvent(const std::u16string& procedure, LONG number, const std::u16string& text) {
    LogMessage(kSource, procedure, number, text, EVENTLOG_INFORMATION_TYPE);
}

} // namespace

void Kestrel::CommandLine(const std::u16string& sCmd) {
    mstrCmdLine = LowerCase(sCmd);
}

void Kestrel::Go() {
    mlngInterval = 60;
    if (!gobjService)
        return;
    gobjService->UseEvents(this);
    gobjService->Initialize(u"Pendulum2", u"Pendulum2 Demo Service", mlngInterval);
    gobjService->ProcessCommand(mstrCmdLine);
}

void Kestrel::OnInitialize(const std::vector<std::u16string>&) {}

void Kestrel::OnStop() {
    LogEvent(u"OnStop", 2, u"Stopped the service, " + kServiceName + u".");
}

void Kestrel::OnPause() {
    LogEvent(u"OnPause", 5, u"Paused the service, " + kServiceName + u".");
}

void Kestrel::OnContinue() {
    LogEvent(u"OnContinue", 5, u"Continuing the service, " + kServiceName + u".");
}

void Kestrel::OnInterrogate() {
    LogEvent(u"OnInterrogate", 2, u"Interrogating the service, " + kServiceName + u".");
}

void Kestrel::OnShutdown() {
    LogEvent(u"OnShutdown", 5, u"Stopped the service, " + kServiceName + u" because of system shutdown.");
}

void Kestrel::OnUserControl(LONG code) {
    std::u16string text = CustomControlText(code);
    std::u16string message;
    // Empty text marks a code without a text of its own: 131 gives "Unknown control #131
    // received."
    if (!text.empty()) {
        message = u" " + text;
        // Named without a folder: the platform's program search finds Notecard beside this program.
        std::string command_line = "Notecard.EXE" + ntsys::to_utf8(message);
        // WinExec reports success with a value above 31. On failure the method returns early, so
        // no entry claims a start that did not happen.
        if (WinExec(command_line.c_str(), SW_HIDE) <= 31)
            return;
    } else {
        message = u"Unknown control #" + DecimalText(code) + u" received.";
    }
    LogEvent(u"OnUserControl", 0, message);
}

void Kestrel::Run() {
    DoStuff();
}

void Kestrel::DoStuff() {
    LogEvent(u"DoStuff", 0, u"Got here!");
}
