// Class factories and self-registration of server libraries and programs.
#include "com/guid_text.h"
#include "com/registry_text.h"

#include <ntsys/com_server.h>
#include <ntsys/text.h>

namespace ntsys {

HRESULT ClassFactory::QueryInterface(REFIID riid, void** ppvObject) {
    return give_interface<IClassFactory>(this, riid, riid == IID_IClassFactory, ppvObject);
}

// The factory itself is never freed; a reference to it keeps the library from unloading.
ULONG ClassFactory::AddRef() {
    m_module.lock();
    // A fixed answer, as the references are counted by the module: it only tells the caller that
    // the factory is still alive.
    return 2;
}

ULONG ClassFactory::Release() {
    m_module.unlock();
    return 1;
}

HRESULT ClassFactory::CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppvObject) {
    if (!ppvObject)
        return E_POINTER;
    *ppvObject = nullptr;
    if (pUnkOuter)
        return CLASS_E_NOAGGREGATION;
    // m_create makes the object and answers for riid in one step; its HRESULT goes to the caller
    // unchanged.
    return m_create(riid, ppvObject);
}

HRESULT ClassFactory::LockServer(BOOL fLock) {
    // Locks use the same module calls as references do, so a locked library stays loaded after the
    // last factory pointer is released, and each lock needs its own unlock.
    if (fLock)
        m_module.lock();
    else
        m_module.unlock();
    return S_OK;
}

// Walks the table in order and lets the first factory with this clsid answer for riid, so a known
// class asked for an unsupported interface gets QueryInterface's error and not
// CLASS_E_CLASSNOTAVAILABLE. An empty table finds no class.
HRESULT get_class_object(ClassFactory* const* factories, size_t count, REFCLSID clsid, REFIID riid,
                         void** ppv) {
    if (!ppv)
        return E_POINTER;
    *ppv = nullptr;
    for (size_t i = 0; i < count; ++i) {
        if (factories[i]->clsid() == clsid)
            return factories[i]->QueryInterface(riid, ppv);
    }
    return CLASS_E_CLASSNOTAVAILABLE;
}

namespace {

// The keys every creatable class has, whichever kind of server makes it.
bool write_class_keys(REFCLSID clsid, const char* progid, const char* description, REFGUID libid, WORD major,
                      WORD minor) {
    using com::write_registry_text;
    std::string text = com::guid_to_text(clsid);
    std::string key = "CLSID\\" + text;
    std::string version = std::to_string(major) + "." + std::to_string(minor);
    // The keys lead both ways: from ProgID to CLSID for a lookup by name, and from CLSID back to
    // ProgID. The chain stops at the first write that fails, and the callers then report the whole
    // class as not registered.
    return write_registry_text(HKEY_CLASSES_ROOT, progid, "", description) == ERROR_SUCCESS &&
           write_registry_text(HKEY_CLASSES_ROOT, std::string(progid) + "\\CLSID", "", text) ==
               ERROR_SUCCESS &&
           write_registry_text(HKEY_CLASSES_ROOT, key, "", description) == ERROR_SUCCESS &&
           write_registry_text(HKEY_CLASSES_ROOT, key + "\\ProgID", "", progid) == ERROR_SUCCESS &&
           write_registry_text(HKEY_CLASSES_ROOT, key + "\\TypeLib", "", com::guid_to_text(libid)) ==
               ERROR_SUCCESS &&
           write_registry_text(HKEY_CLASSES_ROOT, key + "\\Version", "", version) == ERROR_SUCCESS;
}

// The registry's own reason when a key cannot go (a caller without the right to remove it).
HRESULT remove_class_keys(REFCLSID clsid, const char* progid) {
    // The CLSID tree is touched only after the ProgID tree was removed with success, so the status
    // returned is that of the first failure.
    LSTATUS status = com::delete_registry_tree(HKEY_CLASSES_ROOT, progid);
    if (status == ERROR_SUCCESS)
        status = com::delete_registry_tree(HKEY_CLASSES_ROOT, "CLSID\\" + com::guid_to_text(clsid));
    // ERROR_ACCESS_DENIED, which is 5, becomes 0x80070005.
    return status == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(status);
}

} // namespace

HRESULT register_inproc_class(const InprocClass& entry, const std::string& library_path) {
    using com::write_registry_text;
    std::string key = "CLSID\\" + com::guid_to_text(entry.clsid) + "\\InprocServer32";
    // The server's own key comes last, so a class whose common keys could not be written gets no
    // library path from this call.
    bool written =
        write_class_keys(entry.clsid, entry.progid, entry.description, entry.libid, entry.major,
                         entry.minor) &&
        write_registry_text(HKEY_CLASSES_ROOT, key, "", library_path) == ERROR_SUCCESS &&
        write_registry_text(HKEY_CLASSES_ROOT, key, "ThreadingModel", entry.threading_model) == ERROR_SUCCESS;
    return written ? S_OK : SELFREG_E_CLASS;
}

HRESULT unregister_inproc_class(const InprocClass& entry) {
    return remove_class_keys(entry.clsid, entry.progid);
}

HRESULT register_local_class(const LocalClass& entry, const std::string& program_path) {
    std::string key = "CLSID\\" + com::guid_to_text(entry.clsid) + "\\LocalServer32";
    // A command line: the quotes keep a path with blanks in one piece.
    bool written =
        write_class_keys(entry.clsid, entry.progid, entry.description, entry.libid, entry.major,
                         entry.minor) &&
        com::write_registry_text(HKEY_CLASSES_ROOT, key, "", "\"" + program_path + "\"") == ERROR_SUCCESS;
    return written ? S_OK : SELFREG_E_CLASS;
}

HRESULT unregister_local_class(const LocalClass& entry) {
    return remove_class_keys(entry.clsid, entry.progid);
}

HRESULT register_type_library_of(const std::string& library_path) {
    std::u16string path = to_utf16(library_path);
    ComPtr<ITypeLib> library;
    // Loading comes first, so a file without a readable type library fails before anything is
    // registered.
    if (FAILED(LoadTypeLib(path.c_str(), library.put())))
        return SELFREG_E_TYPELIB;
    return SUCCEEDED(RegisterTypeLib(library.get(), path.c_str(), nullptr)) ? S_OK : SELFREG_E_TYPELIB;
}

HRESULT unregister_type_library_of(const std::string& library_path) {
    std::u16string path = to_utf16(library_path);
    ComPtr<ITypeLib> library;
    TLIBATTR* attributes = nullptr;
    // The registration is found by the identity stored inside the library, so the file must still
    // be there and load when it is unregistered.
    if (FAILED(LoadTypeLib(path.c_str(), library.put())) || FAILED(library->GetLibAttr(&attributes)))
        return SELFREG_E_TYPELIB;
    HRESULT hr = UnRegisterTypeLib(attributes->guid, attributes->wMajorVerNum, attributes->wMinorVerNum,
                                   attributes->lcid, attributes->syskind);
    // A library that is not registered counts as success, so a second unregistration succeeds too.
    return SUCCEEDED(hr) || hr == TYPE_E_LIBNOTREGISTERED ? S_OK : SELFREG_E_TYPELIB;
}

HRESULT register_inproc_server(const InprocClass* classes, size_t count, bool type_library,
                               const void* address) {
    std::string path = module_path_of(address);
    if (path.empty())
        return SELFREG_E_CLASS;
    for (size_t i = 0; i < count; ++i) {
        if (HRESULT hr = register_inproc_class(classes[i], path); FAILED(hr))
            return hr;
    }
    return type_library ? register_type_library_of(path) : S_OK;
}

HRESULT unregister_inproc_server(const InprocClass* classes, size_t count, bool type_library,
                                 const void* address) {
    HRESULT result = S_OK;
    auto keep_first = [&result](HRESULT hr) {
        if (FAILED(hr) && SUCCEEDED(result))
            result = hr;
    };
    for (size_t i = 0; i < count; ++i)
        keep_first(unregister_inproc_class(classes[i]));
    if (type_library)
        keep_first(unregister_type_library_of(module_path_of(address)));
    return result;
}

} // namespace ntsys
