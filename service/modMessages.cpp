#include "modMessages.h"

#include "ByRefText.h"
#include "modMain.h"

#include <ntsys/eventlog.h>
#include <ntsys/kernel.h>
#include <ntsys/oleauto.h>
#include <ntsys/text.h>
#include <ntsys/ui.h>

#include <atomic>
#include <mutex>

namespace {

const std::u16string kCrLf = u"\r\n";
// Message number 2 with the informational severity bits; the message file holds its text.
const LONG kEventId = 0x40000002;

// Makes the writer's four calls for one entry a unit, whichever thread reports.
std::mutex gmtxEventLog;
// The box style, determined once per process; 0 until the system's version has been read.
std::atomic<UINT> glngMessageStyle{0};

// A one-dimensional array of one text, as the writer's EventText takes it.
SAFEARRAY* OneTextArray(const std::u16string& text) {
    SAFEARRAY* array = SafeArrayCreateVector(VT_BSTR, 0, 1);
    if (!array)
        return nullptr;
    LONG index = 0;
    BSTR element = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    // The array stores its own copy of the string, so the local one is freed right after.
    SafeArrayPutElement(array, &index, element);
    SysFreeString(element);
    return array;
}

// The writer collects text, data and category from separate calls, so WriteEventLog has to come
// last. The caller must hold gmtxEventLog, or parts of two entries could mix.
void WriteEntry(_AppEventLog& writer, const std::u16string& insertion, LONG number, LONG type) {
    SAFEARRAY* strings = OneTextArray(insertion);
    if (strings) {
        LONG ignored = 0;
        writer.EventText(&strings, &ignored);
        SafeArrayDestroy(strings);
    }
    ByRefText data(u"Error Number: " + DecimalText(number));
    writer.put_EventDataBuffer(data.address());
    LONG category = 0;
    writer.put_EventCategory(&category);
    ByRefText server(u"");
    ByRefText source(u"Pendulum2");
    LONG event_type = type;
    LONG event_id = kEventId;
    LONG written = 0;
    writer.WriteEventLog(server.address(), source.address(), &event_type, &event_id, &written);
}

UINT MessageStyle() {
    // Two threads may both find 0 and ask the system; they store the same value, so no lock is
    // needed. If the version cannot be read, 0 is returned and the next call tries again.
    if (glngMessageStyle == 0) {
        OSVERSIONINFOA version{};
        // GetVersionExA requires the structure's size to be filled in beforehand.
        version.dwOSVersionInfoSize = 148;
        if (GetVersionExA(&version))
            glngMessageStyle =
                version.dwMajorVersion > 3 ? MB_SERVICE_NOTIFICATION : MB_SERVICE_NOTIFICATION_NT3X;
    }
    return glngMessageStyle;
}

} // namespace

LONG ReportEventType(LONG type) {
    if (type == EVENTLOG_ERROR_TYPE || type == EVENTLOG_WARNING_TYPE || type == EVENTLOG_INFORMATION_TYPE)
        return type;
    // LogMessage's default type of 0 ends up here and becomes an error entry.
    return EVENTLOG_ERROR_TYPE;
}

std::u16string ReportInsertionString(const std::u16string& source, const std::u16string& procedure,
                                     LONG number, const std::u16string& description) {
    // "Pendulum2.Kestrel", "OnStop" and 2 give the lines "Source: Pendulum2.Kestrel.OnStop" and
    // "Error Number: 2", followed by the description.
    return u"Source: " + source + u"." + procedure + kCrLf + u"Error Number: " + DecimalText(number) + kCrLf +
           u"Error Description: " + description;
}

void LogMessage(const std::u16string& source, const std::u16string& procedure, LONG number,
                const std::u16string& description, LONG type) {
    std::u16string insertion = ReportInsertionString(source, procedure, number, description);
    // Taken only after the text is built, so other threads wait just for the writer's calls.
    std::lock_guard lock(gmtxEventLog);
    if (gobjEventLog)
        WriteEntry(*gobjEventLog.get(), insertion, number, ReportEventType(type));
}

void ShowMessage(const std::u16string& text, const std::u16string& title) {
    UINT style = MessageStyle();
    MessageBoxA(nullptr, ntsys::to_utf8(text).c_str(), ntsys::to_utf8(title).c_str(), MB_OK | style);
}
