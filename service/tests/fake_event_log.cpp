/*
 * Records the writer's calls in place of a real event log. The text, data and category calls fill
 * one shared m_pending, and WriteEventLog copies it, adds its own arguments and appends the result
 * to m_written. Each of these calls also passes through called, which waits and then notes the
 * name. m_mutex guards the records but is released between calls, so writers that do not serialise
 * themselves can mix their parts.
 */
#include "fake_event_log.h"

#include <thread>

namespace {

std::u16string text_of(BSTR* text) {
    if (!text || !*text)
        return {};
    // The length comes from the string itself, so embedded zero characters are kept.
    return std::u16string(*text, SysStringLen(*text));
}

} // namespace

std::vector<WrittenEntry> FakeEventLog::written() const {
    // Returns a copy made under the lock, so a test can read it while the service thread writes
    // on.
    std::lock_guard lock(m_mutex);
    return m_written;
}

std::vector<std::string> FakeEventLog::calls() const {
    std::lock_guard lock(m_mutex);
    return m_calls;
}

void FakeEventLog::called(const char* name) {
    // Outside the fake's lock, so that calls of two threads can interleave.
    std::this_thread::sleep_for(m_call_delay);
    std::lock_guard lock(m_mutex);
    m_calls.emplace_back(name);
}

HRESULT FakeEventLog::EventText(SAFEARRAY** pastrEventText, LONG* result) {
    std::vector<std::u16string> strings;
    LONG lower = 0;
    // If the bounds cannot be read, 0 and -1 make the loop run zero times.
    LONG upper = -1;
    SafeArrayGetLBound(*pastrEventText, 1, &lower);
    SafeArrayGetUBound(*pastrEventText, 1, &upper);
    for (LONG index = lower; index <= upper; index++) {
        BSTR element = nullptr;
        // The element is a fresh copy that belongs to the caller, hence the free below.
        SafeArrayGetElement(*pastrEventText, &index, &element);
        strings.push_back(text_of(&element));
        SysFreeString(element);
    }
    {
        std::lock_guard lock(m_mutex);
        m_pending.strings = std::move(strings);
    }
    called("EventText");
    *result = -1;
    return S_OK;
}

HRESULT FakeEventLog::put_EventDataBuffer(BSTR* xstrData) {
    {
        std::lock_guard lock(m_mutex);
        m_pending.data = text_of(xstrData);
    }
    called("EventDataBuffer");
    return S_OK;
}

HRESULT FakeEventLog::put_EventCategory(LONG* xlngEventCategory) {
    {
        std::lock_guard lock(m_mutex);
        m_pending.category = *xlngEventCategory;
    }
    called("EventCategory");
    return S_OK;
}

HRESULT FakeEventLog::WriteEventLog(BSTR* xstrServerName, BSTR* xstrAppName, LONG* xlngEventType,
                                    LONG* xlngIDEvent, LONG* result) {
    called("WriteEventLog");
    std::lock_guard lock(m_mutex);
    // A copy, not a move: m_pending keeps its parts until later calls replace them.
    WrittenEntry entry = m_pending;
    entry.server = text_of(xstrServerName);
    entry.source = text_of(xstrAppName);
    entry.type = *xlngEventType;
    entry.id = *xlngIDEvent;
    m_written.push_back(std::move(entry));
    *result = -1;
    return S_OK;
}
