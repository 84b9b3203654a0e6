/*
 * Gathers an entry's category, raw data and insertion strings in the object, then WriteEventLog
 * opens the source, reports the entry and closes the handle. A failed event log call does not show
 * in the HRESULT: the method returns S_OK with a false result and leaves number, source and text
 * in the LastEventErr members. A later success does not clear those members, so the result has to
 * be looked at first. The prepared values stay after a write and go with the next entry too, until
 * they are replaced.
 */
#include "AppEventLog.h"

#include "api_error_text.h"
#include "property_values.h"

#include <ntsys/text.h>

#include <algorithm>
#include <vector>

namespace {

const char16_t failure_source[] = u"Inkstand.AppEventLog.WriteEventLog";

std::u16string error_text(DWORD code) {
    return GetAPIErrorText(static_cast<LONG>(code));
}

} // namespace

AppEventLog::AppEventLog(ntsys::ServerModule& module, const EventLogCalls& calls)
    : DispatchObject(module, IID__AppEventLog), m_calls(calls) {
    // Class_Initialize: slot 1 holds an empty string, but no string goes with an entry yet.
    ntsys::Bstr empty(u"");
    // The count that LoadEventStrings returns is dropped here, so EventStringCount stays 0.
    SAFEARRAY* initial = SafeArrayCreateVector(VT_BSTR, 0, 1);
    LONG index = 0;
    if (initial && SUCCEEDED(SafeArrayPutElement(initial, &index, empty.get())))
        LoadEventStrings(initial, EventStringRecord);
    SafeArrayDestroy(initial);
}

HRESULT AppEventLog::get_LastEventErrNum(LONG* result) {
    return hand_out(LastEventErrNum, result);
}
HRESULT AppEventLog::put_LastEventErrNum(LONG value) {
    LastEventErrNum = value;
    return S_OK;
}
HRESULT AppEventLog::get_LastEventErrSource(BSTR* result) {
    return hand_out(LastEventErrSource, result);
}
HRESULT AppEventLog::put_LastEventErrSource(BSTR value) {
    LastEventErrSource = text_of(value);
    return S_OK;
}
HRESULT AppEventLog::get_LastEventErrDescription(BSTR* result) {
    return hand_out(LastEventErrDescription, result);
}
HRESULT AppEventLog::put_LastEventErrDescription(BSTR value) {
    LastEventErrDescription = text_of(value);
    return S_OK;
}
HRESULT AppEventLog::get_EventDataBuffer(BSTR* result) {
    return hand_out(EventDataBuffer, result);
}
HRESULT AppEventLog::put_EventDataBuffer(BSTR* xstrData) {
    if (!xstrData)
        return E_POINTER;
    EventDataBuffer = text_of(*xstrData);
    return S_OK;
}
HRESULT AppEventLog::get_EventCategory(LONG* result) {
    return hand_out(EventCategory, result);
}
HRESULT AppEventLog::put_EventCategory(LONG* xlngEventCategory) {
    if (!xlngEventCategory)
        return E_POINTER;
    EventCategory = *xlngEventCategory;
    return S_OK;
}

HRESULT AppEventLog::EventText(SAFEARRAY** pastrEventText, LONG* result) {
    if (!pastrEventText || !result)
        return E_POINTER;
    // An unreadable element, or a null array, ends in the error below with record and count
    // unchanged. The count covers elements beyond the last slot as well, so 120 strings return 120
    // and are cut to 99. Loading 3 strings after 5 leaves the old slots 4 and 5 filled, but the
    // count of 3 keeps them out of the entry.
    std::optional<LONG> count = LoadEventStrings(*pastrEventText, EventStringRecord);
    if (!count)
        return INKWELL_E_SUBSCRIPT_OUT_OF_RANGE;
    // The record holds 99 strings; an entry never carries more than were stored.
    EventStringCount = std::min<LONG>(*count, InsertionStrings::slot_count);
    *result = INKWELL_TRUE;
    return S_OK;
}

void AppEventLog::record_failure(LONG number, std::u16string description) {
    LastEventErrNum = number;
    LastEventErrSource = failure_source;
    LastEventErrDescription = std::move(description);
}

bool AppEventLog::report(HANDLE log, LONG event_type, LONG event_id, DWORD& error) {
    std::vector<std::string> strings;
    for (LONG slot = 0; slot < EventStringCount; ++slot)
        strings.push_back(ntsys::to_utf8(EventStringRecord.slots[slot].value_or(u"")));
    // Pointers are taken only once the vector of texts is complete, because growing it could move
    // the strings and leave earlier pointers dangling.
    std::vector<LPCSTR> pointers;
    for (const std::string& text : strings)
        pointers.push_back(text.c_str());
    // The raw data is the text's bytes in the ANSI code page, without a terminating zero.
    std::string data = ntsys::to_utf8(EventDataBuffer);
    BOOL reported = m_calls.report_event(
        log, static_cast<WORD>(event_type), static_cast<WORD>(EventCategory), static_cast<DWORD>(event_id),
        nullptr, static_cast<WORD>(EventStringCount), static_cast<DWORD>(data.size()),
        pointers.empty() ? nullptr : pointers.data(), data.empty() ? nullptr : data.data());
    // The code is fetched right after the call, before another system call can overwrite it.
    error = reported ? 0 : m_calls.get_last_error();
    return reported;
}

HRESULT AppEventLog::WriteEventLog(BSTR* xstrServerName, BSTR* xstrAppName, LONG* xlngEventType,
                                   LONG* xlngIDEvent, LONG* result) {
    if (!xstrServerName || !xstrAppName || !xlngEventType || !xlngIDEvent || !result)
        return E_POINTER;
    *result = INKWELL_FALSE;
    std::string server = ntsys::to_utf8(text_of(*xstrServerName));
    std::u16string source = text_of(*xstrAppName);
    HANDLE log = m_calls.register_event_source(server.c_str(), ntsys::to_utf8(source).c_str());
    if (!log) {
        // Saved before the message is built, since the calls that build it may change the last
        // error.
        DWORD error = m_calls.get_last_error();
        record_failure(INKWELL_E_REGISTER_SOURCE, u"Could not RegisterEventSource for " + source +
                                                      u".  The error was: " + error_text(error));
        return S_OK;
    }
    DWORD error = 0;
    if (!report(log, *xlngEventType, *xlngIDEvent, error)) {
        // The report's error code is already saved, so closing cannot disturb it, and the outcome
        // of this close is not recorded.
        m_calls.deregister_event_source(log);
        record_failure(INKWELL_E_REPORT_EVENT,
                       u"Could not WRITE to the Application Event Log.The error was: " + error_text(error));
        return S_OK;
    }
    // The entry has been reported by now, yet a failed close still gives the caller a false
    // result.
    if (!m_calls.deregister_event_source(log)) {
        error = m_calls.get_last_error();
        record_failure(INKWELL_E_DEREGISTER_SOURCE,
                       u"Could not WRITE to the Application Event Log.The error was: " + error_text(error));
        return S_OK;
    }
    *result = INKWELL_TRUE;
    return S_OK;
}
