#include "modMain.h"

#include "ByRefText.h"
#include "modMessages.h"

#include <ntsys/kernel.h>
#include <ntsys/oleauto.h>
#include <ntsys/text.h>

#include <condition_variable>
#include <mutex>

ntsys::ComPtr<_AppEventLog> gobjEventLog;
std::unique_ptr<GenericService> gobjService;
std::unique_ptr<Kestrel> gobjKestrel;

namespace {

// Main releases the objects only after the service thread has left them.
std::mutex gmtxServiceThread;
std::condition_variable gcvServiceThread;
int glngServiceThreads = 0; // Main routines still running.

void WaitForServiceThread() {
    std::unique_lock lock(gmtxServiceThread);
    // The condition is tested before waiting, so a run that started no service thread passes
    // straight through.
    gcvServiceThread.wait(lock, [] { return glngServiceThreads == 0; });
}

ntsys::ComPtr<_AppEventLog> CreateEventLogWriter() {
    ntsys::ComPtr<_AppEventLog> writer;
    // The result is not examined: on failure the pointer stays null, and LogMessage then drops its
    // entries.
    CoCreateInstance(CLSID_AppEventLog, nullptr, CLSCTX_INPROC_SERVER, IID__AppEventLog, writer.put_void());
    return writer;
}

std::string ProgramFile() {
    char buffer[4096] = {};
    DWORD length = GetModuleFileNameA(nullptr, buffer, sizeof(buffer));
    // GetModuleFileNameA returns the buffer size when the path was cut off and 0 on failure; both
    // give an empty string here, never a partial path.
    return std::string(buffer, length < sizeof(buffer) ? length : 0);
}

// "Error #", the number, the description and where it came from; empty when a property cannot be read.
std::u16string RegistrationFailureText(_RegisterEvntSource& registration) {
    LONG number = 0;
    ntsys::Bstr source;
    ntsys::Bstr description;
    if (FAILED(registration.get_LastRegErrNum(&number)) ||
        FAILED(registration.get_LastRegErrDescription(description.put())) ||
        FAILED(registration.get_LastRegErrSource(source.put())))
        return {};
    // Number 5, description "Denied" and source "X" give "Error #5, Denied from the object, X".
    return u"Error #" + DecimalText(number) + u", " + description.str() + u" from the object, " +
           source.str();
}

} // namespace

std::u16string ProgramPath() {
    return ntsys::to_utf16(ProgramFile());
}

std::u16string ProgramFolder() {
    std::u16string path = ProgramPath();
    size_t slash = path.rfind(u'/');
    if (slash == std::u16string::npos)
        return {};
    // "/opt/demo/Kestrel" gives "/opt/demo". A program directly under the root has its slash at 0,
    // and keeping one character gives "/" instead of an empty text.
    return path.substr(0, slash == 0 ? 1 : slash);
}

void Main() {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    gobjEventLog = CreateEventLogWriter();
    gobjService = std::make_unique<GenericService>();
    gobjKestrel = std::make_unique<Kestrel>();
    const char* command_line = GetCommandLineA();
    gobjKestrel->CommandLine(CommandArguments(command_line ? command_line : ""));
    gobjKestrel->Go();
    WaitForServiceThread();
    gobjService->UseEvents(nullptr);
    gobjKestrel.reset();
    gobjService.reset();
    // The writer lives as long as anything can report; that ends here, with the process.
    gobjEventLog = nullptr;
    CoUninitialize();
}

void ServiceMain(DWORD dwArgc, LPSTR* lpszArgv) {
    {
        std::lock_guard lock(gmtxServiceThread);
        glngServiceThreads++;
    }
    std::vector<std::u16string> sParameters;
    for (DWORD i = 0; i < dwArgc && lpszArgv; i++)
        sParameters.push_back(StringFromAnsiPointer(lpszArgv[i]));
    if (gobjService)
        gobjService->oServiceMain(sParameters);
    {
        // Changed under the lock, so the waiter cannot miss the change between testing the counter
        // and going to sleep.
        std::lock_guard lock(gmtxServiceThread);
        glngServiceThreads--;
    }
    gcvServiceThread.notify_all();
}

void Handler(DWORD dwControl) {
    if (gobjService)
        gobjService->oHandler(static_cast<LONG>(dwControl));
}

void RegisterAppEventSource() {
    ntsys::ComPtr<_RegisterEvntSource> registration;
    CoCreateInstance(CLSID_RegisterEvntSource, nullptr, CLSCTX_INPROC_SERVER, IID__RegisterEvntSource,
                     registration.put_void());
    // Without the object the call and the text both fail: the box comes up empty.
    bool failed = true;
    std::u16string text;
    if (registration) {
        // These three own the texts whose addresses are passed below, so they must outlive the
        // call.
        ByRefText file_name(u"Parchment.dll");
        ByRefText file_path(ProgramFolder());
        ByRefText app_name(u"Pendulum2");
        LONG result = 0;
        registration->RegisterEventSource(file_name.address(), file_path.address(), app_name.address(),
                                          &result);
        // The result starts at 0, so a call that leaves it untouched counts as failed too.
        failed = result == 0;
        if (failed)
            text = RegistrationFailureText(*registration.get());
    }
    if (failed)
        ShowMessage(text, u"Version");
}
