// An event log writer that keeps what it is asked to write, in place of Inkwell's, so that tests see
// every entry the program makes and the order of the calls that make it.
#pragma once

#include <Inkwell.h>
#include <ntsys/com_object.h>

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

struct WrittenEntry {
    std::vector<std::u16string> strings;
    std::u16string data;
    LONG category = -1;
    std::u16string server;
    std::u16string source;
    LONG type = 0;
    LONG id = 0;
};

class FakeEventLog final : public ntsys::ComObject<FakeEventLog, _AppEventLog> {
  public:
    // Each call waits this long, so that two unserialised writers would overlap.
    explicit FakeEventLog(std::chrono::microseconds call_delay = {}) : m_call_delay(call_delay) {}

    std::vector<WrittenEntry> written() const;
    std::vector<std::string> calls() const;

    bool answers(REFIID riid) const { return riid == IID__AppEventLog; }
    HRESULT GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
        return E_NOTIMPL;
    }
    HRESULT get_LastEventErrNum(LONG*) override { return E_NOTIMPL; }
    HRESULT put_LastEventErrNum(LONG) override { return E_NOTIMPL; }
    HRESULT get_LastEventErrSource(BSTR*) override { return E_NOTIMPL; }
    HRESULT put_LastEventErrSource(BSTR) override { return E_NOTIMPL; }
    HRESULT get_LastEventErrDescription(BSTR*) override { return E_NOTIMPL; }
    HRESULT put_LastEventErrDescription(BSTR) override { return E_NOTIMPL; }
    HRESULT WriteEventLog(BSTR* xstrServerName, BSTR* xstrAppName, LONG* xlngEventType, LONG* xlngIDEvent,
                          LONG* result) override;
    HRESULT get_EventDataBuffer(BSTR*) override { return E_NOTIMPL; }
    HRESULT put_EventDataBuffer(BSTR* xstrData) override;
    HRESULT get_EventCategory(LONG*) override { return E_NOTIMPL; }
    HRESULT put_EventCategory(LONG* xlngEventCategory) override;
    HRESULT EventText(SAFEARRAY** pastrEventText, LONG* result) override;

  private:
    void called(const char* name);

    mutable std::mutex m_mutex; // The fake itself is safe to share; the program's lock is what is tested.
    std::chrono::microseconds m_call_delay; // How long each call takes.
    WrittenEntry m_pending;                 // The parts set for the next entry.
    std::vector<WrittenEntry> m_written;    // Every entry written, in order.
    std::vector<std::string> m_calls;       // The member called, in order.
};
