// Building blocks of server libraries and programs: the object and lock count of a library for
// DllCanUnloadNow, class factories, objects whose IDispatch is driven by their type library,
// self-registration, and the life of a server program.
#pragma once

#include <ntsys/com.h>
#include <ntsys/com_object.h>
#include <ntsys/com_ptr.h>
#include <ntsys/oleauto.h>

#include <atomic>
#include <iterator>
#include <string>
#include <string_view>

#define NTSYS_EXPORT extern "C" __attribute__((visibility("default")))

// The description text of the library's type library; ntsys_embed_text() in CMake defines it.
extern "C" const char NtsysTypeLibrary[];

namespace ntsys {

// Reads a type library from its description text.
HRESULT load_type_library_text(std::string_view text, ITypeLib** library);
// The type information of one interface or class of a type library text.
HRESULT load_type_info(std::string_view library_text, REFGUID guid, ITypeInfo** info);
// The file of the loaded library (or program) that holds the address.
std::string module_path_of(const void* address);

// Counts a server library's live objects and locks.
class ServerModule {
  public:
    void object_created() { ++m_objects; }
    void object_destroyed() { --m_objects; }
    void lock() { ++m_locks; }
    void unlock() { --m_locks; }
    bool can_unload() const { return m_objects == 0 && m_locks == 0; }

  private:
    std::atomic<long> m_objects{0}; // Objects of the library that are alive.
    std::atomic<long> m_locks{0};   // LockServer locks and references to class factories.
};

// A class factory that lives as long as the library; each reference it hands out locks the library.
class ClassFactory final : public IClassFactory {
  public:
    typedef HRESULT (*Creator)(REFIID riid, void** object);
    ClassFactory(ServerModule& module, REFCLSID clsid, Creator create)
        : m_module(module), m_clsid(clsid), m_create(create) {}

    REFCLSID clsid() const { return m_clsid; }
    HRESULT QueryInterface(REFIID riid, void** ppvObject) override;
    ULONG AddRef() override;
    ULONG Release() override;
    HRESULT CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppvObject) override;
    HRESULT LockServer(BOOL fLock) override;

  private:
    ServerModule& m_module; // The library whose lock count the references hold.
    const CLSID m_clsid;    // The class this factory makes.
    Creator m_create;       // Makes one object and queries it for an interface.
};

// Answers DllGetClassObject from a table of the library's factories.
HRESULT get_class_object(ClassFactory* const* factories, size_t count, REFCLSID clsid, REFIID riid,
                         void** ppv);

// An object with one dual interface; its IDispatch calls its own virtual table as the type
// information describes it. The final class implements the interface's own members.
template <typename Interface> class DispatchObject : public ComObject<DispatchObject<Interface>, Interface> {
  public:
    bool answers(REFIID riid) const { return riid == IID_IDispatch || riid == m_iid; }
    HRESULT GetTypeInfoCount(UINT* pctinfo) override {
        if (!pctinfo)
            return E_INVALIDARG;
        *pctinfo = m_type_info ? 1 : 0;
        return S_OK;
    }
    HRESULT GetTypeInfo(UINT iTInfo, LCID, ITypeInfo** ppTInfo) override {
        if (!ppTInfo)
            return E_INVALIDARG;
        if (iTInfo != 0 || !m_type_info)
            return DISP_E_BADINDEX;
        *ppTInfo = ComPtr<ITypeInfo>(m_type_info).release();
        return S_OK;
    }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR* rgszNames, UINT cNames, LCID, DISPID* rgDispId) override {
        return DispGetIDsOfNames(m_type_info.get(), rgszNames, cNames, rgDispId);
    }
    HRESULT Invoke(DISPID dispIdMember, REFIID, LCID, WORD wFlags, DISPPARAMS* pDispParams,
                   VARIANT* pVarResult, EXCEPINFO* pExcepInfo, UINT* puArgErr) override {
        return DispInvoke(static_cast<Interface*>(this), m_type_info.get(), dispIdMember, wFlags, pDispParams,
                          pVarResult, pExcepInfo, puArgErr);
    }

  protected:
    DispatchObject(ServerModule& module, REFIID iid) : m_module(module), m_iid(iid) {
        m_module.object_created();
        load_type_info(NtsysTypeLibrary, iid, m_type_info.put());
    }
    virtual ~DispatchObject() { m_module.object_destroyed(); }

  private:
    friend ComObject<DispatchObject<Interface>, Interface>;
    ServerModule& m_module;        // Counts this object while it lives.
    const IID m_iid;               // The object's dual interface.
    ComPtr<ITypeInfo> m_type_info; // That interface's description, which drives Invoke.
};

// Creates an object of the class, queries the interface asked for and drops the creator's reference.
template <typename T> HRESULT create_object(ServerModule& module, REFIID riid, void** object) {
    T* created = new T(module);
    HRESULT hr = created->QueryInterface(riid, object);
    created->Release();
    return hr;
}

// The registration of one creatable class of an in-process library.
struct InprocClass {
    CLSID clsid;
    const char* progid;
    const char* description;
    const char* threading_model; // "Apartment", "Free" or "Both".
    GUID libid;
    WORD major;
    WORD minor;
};

// Writes HKCR\<progid>\CLSID and HKCR\CLSID\{...} with ProgID, InprocServer32, TypeLib and Version.
HRESULT register_inproc_class(const InprocClass& entry, const std::string& library_path);
// Removes both; a key that cannot go gives the registry's reason as an HRESULT.
HRESULT unregister_inproc_class(const InprocClass& entry);
// Registers or removes the type library carried by the library at the path.
HRESULT register_type_library_of(const std::string& library_path);
HRESULT unregister_type_library_of(const std::string& library_path);

// A server library's self-registration, for the file that holds the address (any function of the
// library): registering writes every class, then the type library when it has one, and stops at
// the first failure; unregistering removes as much as it can and reports the first failure, since
// the later ones usually share its cause.
HRESULT register_inproc_server(const InprocClass* classes, size_t count, bool type_library,
                               const void* address);
HRESULT unregister_inproc_server(const InprocClass* classes, size_t count, bool type_library,
                                 const void* address);

// The four exports of a server library, over its ServerModule, its table of factories and its
// table of InprocClass entries; type_library says whether it carries one to register.
#define NTSYS_INPROC_SERVER_EXPORTS(module, factories, classes, type_library)                                \
    NTSYS_EXPORT HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv) {                      \
        return ntsys::get_class_object(factories, std::size(factories), rclsid, riid, ppv);                  \
    }                                                                                                        \
    NTSYS_EXPORT HRESULT DllCanUnloadNow() {                                                                 \
        return (module).can_unload() ? S_OK : S_FALSE;                                                       \
    }                                                                                                        \
    NTSYS_EXPORT HRESULT DllRegisterServer() {                                                               \
        return ntsys::register_inproc_server(classes, std::size(classes), type_library,                      \
                                             reinterpret_cast<const void*>(&DllRegisterServer));             \
    }                                                                                                        \
    NTSYS_EXPORT HRESULT DllUnregisterServer() {                                                             \
        return ntsys::unregister_inproc_server(classes, std::size(classes), type_library,                    \
                                               reinterpret_cast<const void*>(&DllUnregisterServer));         \
    }

// The registration of one creatable class of a server program.
struct LocalClass {
    CLSID clsid;
    const char* progid;
    const char* description;
    GUID libid;
    WORD major;
    WORD minor;
};

// Writes HKCR\<progid>\CLSID and HKCR\CLSID\{...} with ProgID, LocalServer32 (the quoted program
// path), TypeLib and Version.
HRESULT register_local_class(const LocalClass& entry, const std::string& program_path);
HRESULT unregister_local_class(const LocalClass& entry);

// Runs every call to the objects of the classes this program offers with CoRegisterClassObject on
// the calling thread, one at a time, until the last reference its clients hold has gone (or no
// client came within a minute of the start); then returns. Creating and releasing objects does
// not wait for the calls.
void serve_local_calls();
// Whether the client whose call this thread is running has gone, by closing its connection or by
// dying: nobody waits for the call's result any more, so a long call may end early. False outside
// a call from another process.
bool caller_has_gone();

// The whole life of a server program. /RegServer or /UnregServer (or -RegServer ..., any letter
// case) registers or removes the classes and the program's type library; -Embedding offers each
// class's factory and serves calls until the last client reference goes. Returns the exit code:
// 0 done, 1 the registration failed or the factories could not be offered, 2 no known switch.
int run_local_server(int argc, char** argv, const LocalClass* classes, IClassFactory* const* factories,
                     size_t count);

} // namespace ntsys
