// A stand-in for the service control, registered under its ProgID for one test: it answers every
// call by DISPID and appends one line per call to the file that OSPREY_RECORD names, so a test sees
// which members Osprey reaches, in which order and with which values.
#include <ntsys/com_server.h>
#include <ntsys/text.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

namespace {

constexpr CLSID CLSID_RecordingControl = {
    0x5E0D7C21, 0x3B7A, 0x4C55, {0x9E, 0x61, 0x2A, 0x1F, 0x44, 0x0B, 0x8D, 0x13}};

// A static inside a function is built at its first use, so it is ready when the factory below asks
// for it while the library is still being loaded.
ntsys::ServerModule& module() {
    static ntsys::ServerModule server;
    return server;
}

// The form shows the type as well: strings are quoted, those passed by reference have an & in
// front, and a type not handled here appears as its number, which makes a comparison fail visibly.
std::string text_of(const VARIANT& v) {
    switch (v.vt) {
    case VT_BOOL:
        return v.boolVal ? "true" : "false";
    case VT_I2:
        return std::to_string(v.iVal);
    case VT_I4:
        return std::to_string(v.lVal);
    case VT_BSTR:
        // The length comes from the BSTR itself, so embedded nulls are kept and a null BSTR counts
        // as empty.
        return "'" + ntsys::to_utf8(std::u16string(v.bstrVal, SysStringLen(v.bstrVal))) + "'";
    case VT_BSTR | VT_BYREF:
        return "&'" + ntsys::to_utf8(std::u16string(*v.pbstrVal, SysStringLen(*v.pbstrVal))) + "'";
    default:
        return "vt" + std::to_string(v.vt);
    }
}

class RecordingControl final : public ntsys::ComObject<RecordingControl, IDispatch> {
  public:
    // Counted here and in the destructor, so that the library reports itself as in use while a
    // control lives.
    RecordingControl() { module().object_created(); }
    bool answers(REFIID riid) const { return riid == IID_IDispatch; }
    HRESULT GetTypeInfoCount(UINT* count) override {
        *count = 0;
        return S_OK;
    }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return DISP_E_BADINDEX; }
    // No name is ever resolved, so a caller has to know the DISPIDs beforehand.
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return DISP_E_UNKNOWNNAME; }
    HRESULT Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* parameters, VARIANT* result, EXCEPINFO*,
                   UINT*) override {
        std::string line = (flags & DISPATCH_PROPERTYPUT ? "put " : "call ") + std::to_string(id);
        // DISPPARAMS holds the arguments last first, so going down from cArgs writes them in call
        // order. The index is i - 1 because an unsigned counter cannot go below 0; with two
        // arguments it reads 1, then 0.
        for (UINT i = parameters ? parameters->cArgs : 0; i > 0; --i)
            line += " " + text_of(parameters->rgvarg[i - 1]);
        // Opened and closed for each call, so the line is in the file before the caller goes on.
        // Without the variable nothing is recorded.
        if (const char* file = std::getenv("OSPREY_RECORD"))
            std::ofstream(file, std::ios::app) << line << '\n';
        if (result && !(flags & DISPATCH_PROPERTYPUT)) {
            // Every method answers True.
            VariantInit(result);
            result->vt = VT_BOOL;
            result->boolVal = VARIANT_TRUE;
        }
        return S_OK;
    }

  private:
    // The destructor is private, so the object ends through its reference count; the base needs
    // this access to delete it.
    friend ComObject;
    ~RecordingControl() { module().object_destroyed(); }
};

HRESULT create(REFIID riid, void** object) {
    auto* created = new RecordingControl;
    HRESULT hr = created->QueryInterface(riid, object);
    // Gives up the creator's own reference. If the interface was refused, this was the last one
    // and the object goes.
    created->Release();
    return hr;
}

ntsys::ClassFactory factory(module(), CLSID_RecordingControl, create);
ntsys::ClassFactory* const factories[] = {&factory};
// It registers no type library (its libid is GUID_NULL).
const ntsys::InprocClass classes[] = {
    {CLSID_RecordingControl, "Ntsys.ServiceControl", "Recording control", "Apartment", GUID_NULL, 1, 0}};

} // namespace

NTSYS_INPROC_SERVER_EXPORTS(module(), factories, classes, false)
