// A text handed to a method by reference: the method may put another text in its place, and the
// text it holds in the end is freed with it.
#pragma once

#include <ntsys/oleauto.h>

#include <string_view>

class ByRefText {
  public:
    explicit ByRefText(std::u16string_view text)
        : m_bstr(SysAllocStringLen(text.data(), static_cast<UINT>(text.size()))) {}
    ~ByRefText() { SysFreeString(m_bstr); }
    ByRefText(const ByRefText&) = delete;
    ByRefText& operator=(const ByRefText&) = delete;

    BSTR* address() { return &m_bstr; }

  private:
    BSTR m_bstr; // The text as it stands after the last call.
};
