// A server program for the tests of local activation. With --no-register among its arguments it
// starts but never offers its class object.
#include "com/tests/local/marshal.h"

#include <ntsys/com_server.h>
#include <ntsys/kernel.h>
#include <ntsys/text.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>

#include <cstring>
#include <iterator>
#include <string>

namespace {

void change(VARTYPE vt, void* value);

// Changes the elements in place as one flat run, whatever the number of dimensions. Bounds of 2
// and 3 give a count of 6, and a dimension of zero elements makes the count 0, so nothing is
// touched.
void change_array(SAFEARRAY* array) {
    VARTYPE vt = VT_EMPTY;
    if (!array || FAILED(SafeArrayGetVartype(array, &vt)))
        return;
    ULONG count = 1;
    for (USHORT d = 0; d < array->cDims; ++d)
        count *= array->rgsabound[d].cElements;
    for (ULONG i = 0; i < count; ++i)
        change(vt, static_cast<char*>(array->pvData) + i * array->cbElements);
}

// Here value is the address of the storage, not the value itself: for a text it points at the
// BSTR, for an array at the SAFEARRAY pointer. The array bit is tested first because the switch
// matches plain types alone. Types without a case are left as they are.
void change(VARTYPE vt, void* value) {
    if (vt & VT_ARRAY)
        return change_array(*static_cast<SAFEARRAY**>(value));
    switch (vt) {
    case VT_I2:
        ++*static_cast<SHORT*>(value);
        break;
    case VT_I4:
        ++*static_cast<LONG*>(value);
        break;
    case VT_R8:
        *static_cast<double*>(value) *= 2;
        break;
    case VT_BOOL:
        *static_cast<VARIANT_BOOL*>(value) =
            *static_cast<VARIANT_BOOL*>(value) ? VARIANT_FALSE : VARIANT_TRUE;
        break;
    case VT_BSTR: {
        // The wrapper takes over the old text and keeps it alive while the new one is built from
        // it. The slot then receives a text that its holder must free.
        ntsys::Bstr old = ntsys::Bstr::adopt(*static_cast<BSTR*>(value));
        *static_cast<BSTR*>(value) = ntsys::Bstr(old.str() + u"!").release();
        break;
    }
    case VT_VARIANT: {
        auto* inner = static_cast<VARIANT*>(value);
        // The members of the union share one address, so the address of lVal serves for whichever
        // type vt names, including a nested array.
        change(inner->vt, &inner->lVal);
        break;
    }
    default:
        break;
    }
}

class Marshal final : public ntsys::DispatchObject<_Marshal> {
  public:
    explicit Marshal(ntsys::ServerModule& module) : DispatchObject(module, IID__Marshal) {}

    HRESULT Echo(VARIANT value, VARIANT* result) override { return VariantCopy(result, &value); }
    HRESULT Change(VARIANT* value) override {
        // Passing VT_VARIANT makes change read the real type from the value itself.
        change(VT_VARIANT, value);
        return S_OK;
    }
    HRESULT Typed(LONG number, double ratio, VARIANT_BOOL flag, BSTR text, BSTR* result) override {
        // A null text counts as empty. The ratio is printed with six decimals, so x, 7, 1.5 and
        // true give "x/7/1.500000/true".
        std::string joined = ntsys::to_utf8(ntsys::Bstr(text ? std::u16string_view(text) : u"").view()) +
                             "/" + std::to_string(number) + "/" + std::to_string(ratio) + "/" +
                             (flag ? "true" : "false");
        *result = ntsys::Bstr(ntsys::to_utf16(joined)).release();
        return S_OK;
    }
    HRESULT TypedOut(SHORT* small, LONG* number, double* ratio, VARIANT_BOOL* flag, BSTR* text,
                     SAFEARRAY** list) override {
        change(VT_I2, small);
        change(VT_I4, number);
        change(VT_R8, ratio);
        change(VT_BOOL, flag);
        change(VT_BSTR, text);
        // The number has already grown by now, so an incoming 10 yields the list {11, 12}. The
        // caller's old array is destroyed before its pointer is overwritten, as nothing else would
        // free it.
        SafeArrayDestroy(*list);
        *list = SafeArrayCreateVector(VT_I4, 0, 2);
        static_cast<LONG*>((*list)->pvData)[0] = *number;
        static_cast<LONG*>((*list)->pvData)[1] = *number + 1;
        return S_OK;
    }
    HRESULT Fail() override { return MARSHAL_E_FAILED; }
    HRESULT get_ProcessId(LONG* result) override {
        *result = static_cast<LONG>(::getpid());
        return S_OK;
    }
    HRESULT Wait(LONG milliseconds) override {
        // Tests learn from this file that the call has begun.
        if (const char* mark = std::getenv("MARSHAL_WAIT_MARK"))
            ::close(::open(mark, O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
        ::usleep(static_cast<useconds_t>(milliseconds) * 1000);
        return S_OK;
    }
    HRESULT Empty() override { return S_OK; }
};

ntsys::ServerModule& marshal_module() {
    // A static inside the function is built on first use, so the factory below gets a finished
    // module during static initialisation, and the module outlives it at exit.
    static ntsys::ServerModule module;
    return module;
}

HRESULT create_marshal(REFIID riid, void** object) {
    return ntsys::create_object<Marshal>(marshal_module(), riid, object);
}

ntsys::ClassFactory marshal_factory(marshal_module(), CLSID_Marshal, create_marshal);
// One count, taken from classes, is passed for both arrays, so they must stay equally long.
IClassFactory* const factories[] = {&marshal_factory};
const ntsys::LocalClass classes[] = {
    {CLSID_Marshal, "MarshalLib.Marshal", "Test marshalling", LIBID_MarshalLib, 1, 0}};

} // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        // The process stays alive here without reaching run_local_server, which is what a client
        // waiting for the class sees as a server that never answers.
        if (std::strcmp(argv[i], "--no-register") == 0)
            ::pause();
    }
    return ntsys::run_local_server(argc, argv, classes, factories, std::size(classes));
}
