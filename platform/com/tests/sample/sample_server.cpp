// A test server library built on the runtime's server helpers.
#include "com/tests/sample/sample.h"

#include <ntsys/com_server.h>

#include <iterator>
#include <string>

namespace {

ntsys::ServerModule& module() {
    static ntsys::ServerModule instance;
    return instance;
}

ntsys::Bstr text(std::u16string_view value) {
    return ntsys::Bstr(value);
}

class Sample final : public ntsys::DispatchObject<_Sample> {
  public:
    explicit Sample(ntsys::ServerModule& owner) : DispatchObject(owner, IID__Sample) {}

    HRESULT get_Number(LONG* result) override {
        *result = m_number;
        return called(u"get_Number");
    }
    HRESULT put_Number(LONG value) override {
        m_number = value;
        return called(u"put_Number");
    }
    HRESULT get_Text(BSTR* result) override {
        *result = ntsys::Bstr(m_text.view()).release();
        return called(u"get_Text");
    }
    HRESULT put_Text(BSTR value) override {
        m_text = ntsys::Bstr(std::u16string_view(value ? value : u"", SysStringLen(value)));
        return called(u"put_Text");
    }
    HRESULT Scale(double factor, SHORT offset, double* result) override {
        *result = factor * m_number + offset;
        return called(u"Scale");
    }
    HRESULT Swap(BSTR* first, BSTR* second) override {
        std::swap(*first, *second);
        return called(u"Swap");
    }
    HRESULT Join(SAFEARRAY** parts, BSTR* result) override {
        std::u16string joined;
        LONG lower = 0, upper = -1;
        SafeArrayGetLBound(*parts, 1, &lower);
        SafeArrayGetUBound(*parts, 1, &upper);
        for (LONG i = lower; i <= upper; ++i) {
            ntsys::Bstr part;
            if (HRESULT hr = SafeArrayGetElement(*parts, &i, part.put()); FAILED(hr))
                return hr;
            joined += (i == lower ? u"" : u",") + part.str();
        }
        *result = text(joined).release();
        return called(u"Join");
    }
    HRESULT Echo(VARIANT value, VARIANT* result) override {
        VariantInit(result);
        VariantCopy(result, &value);
        return called(u"Echo");
    }
    HRESULT Negate(VARIANT_BOOL flag, VARIANT_BOOL* result) override {
        *result = flag ? VARIANT_FALSE : VARIANT_TRUE;
        return called(u"Negate");
    }
    HRESULT Fail() override {
        called(u"Fail");
        return SAMPLE_E_FAILED;
    }
    HRESULT get_LastCall(BSTR* result) override {
        *result = ntsys::Bstr(m_last_call.view()).release();
        return S_OK;
    }

  private:
    HRESULT called(std::u16string_view name) {
        m_last_call = ntsys::Bstr(name);
        return S_OK;
    }

    LONG m_number = 0;       // The Number property.
    ntsys::Bstr m_text;      // The Text property.
    ntsys::Bstr m_last_call; // Which member ran last, so tests see which slot a call reached.
};

HRESULT create_sample(REFIID riid, void** object) {
    return ntsys::create_object<Sample>(module(), riid, object);
}

ntsys::ClassFactory sample_factory(module(), CLSID_Sample, create_sample);
ntsys::ClassFactory* const factories[] = {&sample_factory};
const ntsys::InprocClass classes[] = {
    {CLSID_Sample, "SampleLib.Sample", "Sample", "Both", LIBID_SampleLib, 1, 0}};

} // namespace

NTSYS_INPROC_SERVER_EXPORTS(module(), factories, classes, true)
