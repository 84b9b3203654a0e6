// RAII owners for COM references, BSTRs and VARIANTs.
#pragma once

#include <ntsys/oleauto.h>

#include <string>
#include <string_view>
#include <utility>

namespace ntsys {

// Holds one reference to an interface and releases it when it goes.
template <typename T> class ComPtr {
  public:
    ComPtr() = default;
    ComPtr(std::nullptr_t) {}
    // Takes a new reference of its own.
    explicit ComPtr(T* pointer) : m_pointer(pointer) {
        if (m_pointer)
            m_pointer->AddRef();
    }
    ComPtr(const ComPtr& other) : ComPtr(other.m_pointer) {}
    ComPtr(ComPtr&& other) noexcept : m_pointer(std::exchange(other.m_pointer, nullptr)) {}
    ~ComPtr() { reset(); }
    ComPtr& operator=(ComPtr other) noexcept {
        std::swap(m_pointer, other.m_pointer);
        return *this;
    }

    // Takes over a reference the caller already owns.
    static ComPtr adopt(T* pointer) {
        ComPtr result;
        result.m_pointer = pointer;
        return result;
    }

    T* get() const { return m_pointer; }
    T* operator->() const { return m_pointer; }
    explicit operator bool() const { return m_pointer != nullptr; }

    // Releases the current reference and hands out the slot for a function that returns a new one.
    T** put() {
        reset();
        return &m_pointer;
    }
    void** put_void() { return reinterpret_cast<void**>(put()); }
    T* release() { return std::exchange(m_pointer, nullptr); }
    void reset() {
        if (T* old = std::exchange(m_pointer, nullptr))
            old->Release();
    }

    template <typename U> HRESULT query(REFIID iid, ComPtr<U>& out) const {
        if (!m_pointer)
            return E_POINTER;
        return m_pointer->QueryInterface(iid, out.put_void());
    }

  private:
    T* m_pointer = nullptr; // The interface, holding one reference while not null.
};

// Owns one BSTR.
class Bstr {
  public:
    Bstr() = default;
    explicit Bstr(std::u16string_view text) : m_bstr(SysAllocStringLen(text.data(), text.size())) {}
    Bstr(const Bstr& other) : Bstr(other.view()) {}
    Bstr(Bstr&& other) noexcept : m_bstr(std::exchange(other.m_bstr, nullptr)) {}
    ~Bstr() { SysFreeString(m_bstr); }
    Bstr& operator=(Bstr other) noexcept {
        std::swap(m_bstr, other.m_bstr);
        return *this;
    }

    static Bstr adopt(BSTR bstr) {
        Bstr result;
        result.m_bstr = bstr;
        return result;
    }

    BSTR get() const { return m_bstr; }
    // Frees the current text and hands out the slot for a function that returns a new one.
    BSTR* put() {
        SysFreeString(std::exchange(m_bstr, nullptr));
        return &m_bstr;
    }
    BSTR release() { return std::exchange(m_bstr, nullptr); }
    // The slot itself, for a by-reference parameter whose callee may replace the text.
    BSTR* by_reference() { return &m_bstr; }
    UINT length() const { return SysStringLen(m_bstr); }
    // A null BSTR reads as the empty text, as everywhere in automation.
    std::u16string_view view() const {
        return m_bstr ? std::u16string_view(m_bstr, length()) : std::u16string_view();
    }
    std::u16string str() const { return std::u16string(view()); }

  private:
    BSTR m_bstr = nullptr; // The owned text, or null for the empty text.
};

// Owns one VARIANT and clears it when it goes.
class Variant {
  public:
    Variant() { VariantInit(&m_value); }
    Variant(const Variant& other) : Variant() { VariantCopy(&m_value, &other.m_value); }
    Variant(Variant&& other) noexcept : m_value(other.m_value) { VariantInit(&other.m_value); }
    ~Variant() { VariantClear(&m_value); }
    Variant& operator=(Variant other) noexcept {
        std::swap(m_value, other.m_value);
        return *this;
    }

    static Variant from_i4(LONG value) {
        Variant result;
        result.m_value.vt = VT_I4;
        result.m_value.lVal = value;
        return result;
    }
    static Variant from_r8(double value) {
        Variant result;
        result.m_value.vt = VT_R8;
        result.m_value.dblVal = value;
        return result;
    }
    static Variant from_bool(bool value) {
        Variant result;
        result.m_value.vt = VT_BOOL;
        result.m_value.boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
        return result;
    }
    static Variant from_text(std::u16string_view text) {
        Variant result;
        result.m_value.vt = VT_BSTR;
        result.m_value.bstrVal = Bstr(text).release();
        return result;
    }

    VARIANT* get() { return &m_value; }
    const VARIANT* get() const { return &m_value; }
    VARIANT* operator->() { return &m_value; }
    const VARIANT* operator->() const { return &m_value; }
    VARTYPE type() const { return m_value.vt; }
    // Clears the current value and hands out the slot for a function that fills it.
    VARIANT* put() {
        VariantClear(&m_value);
        return &m_value;
    }

  private:
    VARIANT m_value; // The owned value.
};

} // namespace ntsys
