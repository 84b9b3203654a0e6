#include "frmKestrel.h"

#include "api_error_text.h"
#include "command_text.h"
#include "conversion.h"
#include "version_resource.h"

#include <ServiceControl.h>
#include <ntsys/kernel.h>
#include <ntsys/qtui.h>
#include <ntsys/text.h>
#include <ntsys/ui.h>

#include <QCoreApplication>

namespace {

const std::u16string kDisplayName = u"A Test Service (Control OCX)";
const std::u16string kServiceName = u"Osprey";
// A run with -s saves under this section and key, and the service run reads the same pair, so both
// must keep using these names.
const std::u16string kSection = u"Time Interval";
const std::u16string kKey = u"Seconds";
const std::u16string kCrLf = u"\r\n";

constexpr SHORT kSuccessEntry = 0;
constexpr SHORT kErrorEntry = 1;
constexpr LONG kEntryId = 110;
constexpr LONG kFaultId = 109;

void ShowBox(const std::u16string& text, const std::u16string& title) {
    MessageBoxA(nullptr, ntsys::to_utf8(text).c_str(), ntsys::to_utf8(title).c_str(), MB_OK);
}

std::u16string UsageText() {
    return u"-i or /i to Install" + kCrLf + u"-u or /u to Un-Install" + kCrLf +
           u"-v or /v for version information" + kCrLf +
           u"-s xx or /s xx to set seconds between logs (xx is # seconds)" + kCrLf +
           u"-? or /? to get this message";
}

std::u16string VersionText() {
    const VersionResource& version = ProgramVersion();
    // Takes the first, second and fourth numbers: 1, 0, 0, 23 reads as 1.0.23.
    return kDisplayName + kCrLf + u" Version " + DecimalText(version.FileVersion[0]) + u"." +
           DecimalText(version.FileVersion[1]) + u"." + DecimalText(version.FileVersion[3]);
}

// The variant only borrows the address, so the caller's string must outlive the call, and the
// called method may replace it.
ntsys::Variant TextByReference(BSTR* text) {
    ntsys::Variant reference;
    reference->vt = VT_BSTR | VT_BYREF;
    reference->pbstrVal = text;
    return reference;
}

ntsys::Variant ShortValue(SHORT value) {
    ntsys::Variant result;
    result->vt = VT_I2;
    result->iVal = value;
    return result;
}

} // namespace

frmKestrel::frmKestrel(QWidget* parent) : QWidget(parent) {
    setWindowTitle(QStringLiteral("Kestrel"));
    timerService.setObjectName(QStringLiteral("timerService"));
    ntsys::ui::set_geometry_twips(this, 495, 6750, 2100, 675);
    // One second is the wait before a switch run ends and before the service's first tick, which
    // then sets the stored interval.
    SetTimerInterval(1000);
    QObject::connect(&timerService, &QTimer::timeout, this, [this] { timerService_Timer(); });
    ServiceEvents events;
    // The handlers hold a bare this, which works because the window owns mobjService and its
    // destructor disconnects the sink.
    events.Start = [this](bool& Success) { NTServiceOCX_Start(Success); };
    events.Stop = [this] { NTServiceOCX_Stop(); };
    events.Pause = [this](bool& Success) { NTServiceOCX_Pause(Success); };
    events.Continue = [this](bool& Success) { NTServiceOCX_Continue(Success); };
    events.Control = [this](LONG xlngEvent) { NTServiceOCX_Control(xlngEvent); };
    mobjService = std::make_unique<NTServiceOCX>(std::move(events));
}

void frmKestrel::Form_Load(const std::u16string& xstrCommandLine) {
    if (std::optional<Fault> fault = LoadSteps(xstrCommandLine)) {
        LogFault(u"Error during Form_Load event: ", *fault);
        // Nothing else would end a run that faulted before the service dispatch took over.
        if (mblnSwitch)
            timerService.start();
        else if (!mblnDispatching)
            QTimer::singleShot(ntsys::ui::scaled_interval_ms(1000), this, [this] { Unload(); });
    }
}

std::optional<std::string> frmKestrel::ControlUnavailable() const {
    HRESULT created = mobjService->Created();
    if (SUCCEEDED(created))
        return std::nullopt;
    if (created == REGDB_E_CLASSNOTREG || created == CO_E_CLASSSTRING)
        return "Osprey: the service control component is not registered (register ServiceControl.so with "
               "regsvr)";
    return "Osprey: " + ntsys::to_utf8(FaultOf(created).description);
}

std::optional<Fault> frmKestrel::LoadSteps(const std::u16string& xstrCommandLine) {
    TRY_STEP(SetIdentity());
    std::u16string command = Trim(LowerCase(xstrCommandLine));
    if (command.empty()) {
        TRY_STEP(mobjService->Call(DISPID_StartService, {}));
        mblnDispatching = true;
        return std::nullopt;
    }
    mblnSwitch = true;
    std::u16string option = command.substr(0, 2);
    std::u16string message;
    std::u16string title = u"Kestrel";
    if (option == u"-i" || option == u"/i") {
        bool installed = false;
        TRY_STEP(CallForBoolean(DISPID_Install, {}, installed));
        message = kDisplayName + (installed ? u" installed successfully" : u" failed to install");
    } else if (option == u"-u" || option == u"/u") {
        bool uninstalled = false;
        TRY_STEP(CallForBoolean(DISPID_Uninstall, {}, uninstalled));
        message = kDisplayName + (uninstalled ? u" uninstalled successfully" : u" failed to uninstall");
    } else if (option == u"-s" || option == u"/s") {
        TRY_STEP(SetInterval(xstrCommandLine, message));
    } else if (option == u"-v" || option == u"/v") {
        message = VersionText();
        title = u"Version";
    } else if (option == u"-?" || option == u"/?") {
        message = UsageText();
    } else {
        message = u"Invalid command option";
    }
    ShowBox(message, title);
    timerService.start();
    return std::nullopt;
}

std::optional<Fault> frmKestrel::SetIdentity() {
    TRY_STEP(mobjService->Put(DISPID_Interactive, ntsys::Variant::from_bool(true)));
    TRY_STEP(mobjService->Put(DISPID_ControlsAccepted, ntsys::Variant::from_i4(6)));
    TRY_STEP(mobjService->Put(DISPID_Debug, ntsys::Variant::from_bool(false)));
    TRY_STEP(mobjService->Put(DISPID_DisplayName, ntsys::Variant::from_text(kDisplayName)));
    TRY_STEP(mobjService->Put(DISPID_ServiceName, ntsys::Variant::from_text(kServiceName)));
    TRY_STEP(mobjService->Put(DISPID_StartMode, ntsys::Variant::from_i4(3)));
    return std::nullopt;
}

std::optional<Fault> frmKestrel::SetInterval(const std::u16string& xstrCommandLine, std::u16string& message) {
    std::u16string typed = Trim(xstrCommandLine.size() > 2 ? xstrCommandLine.substr(2) : u"");
    mstrInterval = typed;
    LONG seconds = 0;
    TRY_STEP(ToLong(mstrInterval, seconds));
    if (seconds > 65) {
        ShowBox(kDisplayName + u" -- Cannot set timer to " + typed + u" Seconds -- defaulting to 60 seconds",
                u"Kestrel");
        mstrInterval = u"60";
    }
    bool stored = false;
    TRY_STEP(StoreInterval(stored));
    // A user who may not write the service's settings stores nothing, and is told so.
    message = kDisplayName + (stored ? u" -- Set timer to " : u" -- Failed to set timer to ") + mstrInterval +
              u" Seconds";
    return std::nullopt;
}

std::optional<Fault> frmKestrel::StoreInterval(bool& stored) {
    ntsys::Bstr value(mstrInterval);
    TRY_STEP(CallForBoolean(DISPID_SaveSetting,
                            {ntsys::Variant::from_text(kSection), ntsys::Variant::from_text(kKey),
                             TextByReference(value.by_reference())},
                            stored));
    // The control may hand back the text it stored.
    mstrInterval = value.str();
    return std::nullopt;
}

void frmKestrel::timerService_Timer() {
    // The timer serves both ways of running; in a switch run its first tick only ends the program.
    if (mblnSwitch) {
        timerService.stop();
        Unload();
        return;
    }
    // Read once, at the first tick, so a setting changed later takes effect at the next start of
    // the process. A setting of 45 makes the interval 45000; a fault would leave it at 1000.
    if (!mblnIntervalRead) {
        mblnIntervalRead = true;
        LONG seconds = 0;
        if (!ToLong(ReadIntervalSetting(), seconds))
            SetTimerInterval(seconds * 1000);
    }
    LogEntry(kSuccessEntry, kEntryId, u"Got here! -- Interval is " + DecimalText(mlngTimerInterval));
}

std::u16string frmKestrel::ReadIntervalSetting() {
    ntsys::Variant stored;
    std::u16string text;
    if (!mobjService->Call(DISPID_GetSetting,
                           {ntsys::Variant::from_text(kSection), ntsys::Variant::from_text(kKey),
                            ntsys::Variant::from_text(u"")},
                           &stored) &&
        stored.type() == VT_BSTR && stored->bstrVal)
        text.assign(stored->bstrVal, SysStringLen(stored->bstrVal));
    text = Trim(text);
    // A text that is no number, or one out of range, leaves the value at 0.
    LONG value = 0;
    if (!text.empty() && IsNumeric(text))
        ToLong(text, value);
    // A service run goes on with the interval it chose whether or not storing it back worked.
    bool stored_back = false;
    if (value >= 1 && value <= 65) {
        mstrInterval = DecimalText(value);
        StoreInterval(stored_back);
    } else if (value >= 66) {
        mstrInterval = u"65";
    } else {
        mstrInterval = u"60";
        StoreInterval(stored_back);
    }
    return mstrInterval;
}

void frmKestrel::NTServiceOCX_Start(bool& Success) {
    Success = true;
    timerService.start();
}

void frmKestrel::NTServiceOCX_Stop() {
    timerService.stop();
    Unload();
}

void frmKestrel::NTServiceOCX_Pause(bool& Success) {
    Success = true;
    if (std::optional<Fault> fault =
            LogEntry(kSuccessEntry, kEntryId, u"Successfully paused service, " + kDisplayName)) {
        LogFault(u"Error during NTServiceOCX_Pause event, ", *fault);
        return;
    }
    timerService.stop();
}

void frmKestrel::NTServiceOCX_Continue(bool& Success) {
    Success = true;
    if (std::optional<Fault> fault =
            LogEntry(kSuccessEntry, kEntryId, u"Successfully continued service, " + kDisplayName)) {
        LogFault(u"Error during NTServiceOCX_Continue event, ", *fault);
        return;
    }
    // Starting the timer begins a full interval, so the next entry comes one whole interval after
    // the continue.
    timerService.start();
}

void frmKestrel::NTServiceOCX_Control(LONG xlngEvent) {
    // The entry is written only if starting the program gave no fault, so one event logs either
    // its receipt or one fault.
    std::optional<Fault> fault = StartNotecard(xlngEvent);
    if (!fault)
        fault = LogEntry(kSuccessEntry, kEntryId, u"[Control #" + DecimalText(xlngEvent) + u" received]");
    if (fault)
        LogFault(u"Error during NTServiceOCX_Control event, ", *fault);
}

std::optional<Fault> frmKestrel::StartNotecard(LONG xlngEvent) {
    // An event without a text starts nothing and is no fault, so its receipt is still logged.
    std::u16string text = CustomControlText(xlngEvent);
    if (text.empty())
        return std::nullopt;
    // By its bare name: the platform's program search finds Notecard beside this program.
    std::string command_line = "Notecard.EXE " + ntsys::to_utf8(text);
    UINT started = WinExec(command_line.c_str(), SW_HIDE);
    // WinExec reports success with a value above 31; a lower one is the error code, such as 2 for
    // a file not found, and becomes the fault's number.
    if (started <= 31)
        return Fault{static_cast<LONG>(started), GetAPIErrorText(static_cast<LONG>(started))};
    return std::nullopt;
}

std::optional<Fault> frmKestrel::CallForBoolean(DISPID id, std::vector<ntsys::Variant> arguments,
                                                bool& result) {
    ntsys::Variant answer;
    TRY_STEP(mobjService->Call(id, std::move(arguments), &answer));
    result = answer.type() == VT_BOOL && answer->boolVal != VARIANT_FALSE;
    return std::nullopt;
}

std::optional<Fault> frmKestrel::LogEntry(SHORT type, LONG id, const std::u16string& text) {
    return mobjService->Call(
        DISPID_LogEvent, {ShortValue(type), ntsys::Variant::from_i4(id), ntsys::Variant::from_text(text)});
}

// A fault of this entry is dropped, so a failing log cannot set off further logging.
void frmKestrel::LogFault(const std::u16string& where, const Fault& fault) {
    LogEntry(kErrorEntry, kFaultId, u"[" + DecimalText(fault.number) + u"] " + where + fault.description);
}

// Keeps the unscaled value for the log text, while the timer gets the scaled one. A running timer
// takes up the new interval without a restart.
void frmKestrel::SetTimerInterval(LONG milliseconds) {
    mlngTimerInterval = milliseconds;
    timerService.setInterval(ntsys::ui::scaled_interval_ms(milliseconds));
}

void frmKestrel::Unload() {
    // The timer stops first so that no tick follows; quit is what makes exec return in main, after
    // which the window is destroyed.
    timerService.stop();
    close();
    QCoreApplication::quit();
}
