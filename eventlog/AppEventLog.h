// AppEventLog: writes one entry into the Application event log of the local or a named computer,
// with the insertion strings, category and raw data prepared in the object beforehand.
#pragma once

#include "Inkwell.h"
#include "basFormatMsg.h"
#include "event_log_calls.h"

#include <ntsys/com_server.h>

#include <string>

class AppEventLog final : public ntsys::DispatchObject<_AppEventLog> {
  public:
    explicit AppEventLog(ntsys::ServerModule& module, const EventLogCalls& calls = system_event_log_calls());

    HRESULT get_LastEventErrNum(LONG* result) override;
    HRESULT put_LastEventErrNum(LONG value) override;
    HRESULT get_LastEventErrSource(BSTR* result) override;
    HRESULT put_LastEventErrSource(BSTR value) override;
    HRESULT get_LastEventErrDescription(BSTR* result) override;
    HRESULT put_LastEventErrDescription(BSTR value) override;
    HRESULT WriteEventLog(BSTR* xstrServerName, BSTR* xstrAppName, LONG* xlngEventType, LONG* xlngIDEvent,
                          LONG* result) override;
    HRESULT get_EventDataBuffer(BSTR* result) override;
    HRESULT put_EventDataBuffer(BSTR* xstrData) override;
    HRESULT get_EventCategory(LONG* result) override;
    HRESULT put_EventCategory(LONG* xlngEventCategory) override;
    HRESULT EventText(SAFEARRAY** pastrEventText, LONG* result) override;

  private:
    void record_failure(LONG number, std::u16string description);
    // Reports the prepared entry through an open handle; false with the system's error code.
    bool report(HANDLE log, LONG event_type, LONG event_id, DWORD& error);

    const EventLogCalls& m_calls;           // The event log functions to call.
    LONG LastEventErrNum = 0;               // Number of the most recent failure.
    std::u16string LastEventErrSource;      // Where the most recent failure happened.
    std::u16string LastEventErrDescription; // Text of the most recent failure.
    std::u16string EventDataBuffer;         // Text whose bytes become the entry's raw data.
    LONG EventCategory = 0;                 // Category of the entries.
    InsertionStrings EventStringRecord;     // Insertion strings, slot 1 first.
    LONG EventStringCount = 0;              // How many slots, from slot 1 on, go with an entry.
};
