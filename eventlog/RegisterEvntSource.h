// RegisterEvntSource: registers a program as an event source of the local Application log.
#pragma once

#include "Inkwell.h"

#include <ntsys/com_server.h>
#include <ntsys/eventlog.h>
#include <ntsys/registry.h>

#include <string>

class RegisterEvntSource final : public ntsys::DispatchObject<_RegisterEvntSource> {
  public:
    explicit RegisterEvntSource(ntsys::ServerModule& module);

    HRESULT get_LastRegErrNum(LONG* result) override;
    HRESULT put_LastRegErrNum(LONG value) override;
    HRESULT get_LastRegErrSource(BSTR* result) override;
    HRESULT put_LastRegErrSource(BSTR value) override;
    HRESULT get_LastRegErrDescription(BSTR* result) override;
    HRESULT put_LastRegErrDescription(BSTR value) override;
    HRESULT RegisterEventSource(BSTR* xstrFileName, BSTR* xstrFilePath, BSTR* xstrAppName,
                                LONG* result) override;

  private:
    // Phase 1: the source's own key with its two values; false when phase 2 must not run.
    bool write_source_key(const std::string& source_key, const std::u16string& app_name,
                          const std::u16string& message_file, LONG& result);
    // Writes EventMessageFile and TypesSupported; false with the failure recorded.
    bool write_values(HKEY key, const std::u16string& app_name, const std::u16string& message_file,
                      LONG& result);
    void close_key(HKEY key, const std::u16string& app_name, LONG& result);
    // Phase 2: the source's name in the Application key's list of sources.
    void add_to_sources(const std::u16string& app_name, LONG& result);
    void record_failure(LONG number, const std::u16string& beginning, const std::u16string& object_text,
                        LSTATUS status, LONG& result);

    LONG LastRegErrNum = 0;               // Number of the most recent failure.
    std::u16string LastRegErrSource;      // Where the most recent failure happened.
    std::u16string LastRegErrDescription; // Text of the most recent failure.
};
