// Class factories and self-registration of in-process server libraries.
#include "guid_text.h"
#include "registry_text.h"

#include <ntsys/com_server.h>
#include <ntsys/text.h>

namespace ntsys {

HRESULT ClassFactory::QueryInterface(REFIID riid, void** ppvObject) {
    if (!ppvObject)
        return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IClassFactory) {
        *ppvObject = static_cast<IClassFactory*>(this);
        AddRef();
        return S_OK;
    }
    *ppvObject = nullptr;
    return E_NOINTERFACE;
}

// The factory itself is never freed; a reference to it keeps the library from unloading.
ULONG ClassFactory::AddRef() {
    m_module.lock();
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
    return m_create(riid, ppvObject);
}

HRESULT ClassFactory::LockServer(BOOL fLock) {
    if (fLock)
        m_module.lock();
    else
        m_module.unlock();
    return S_OK;
}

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

HRESULT register_inproc_class(const InprocClass& entry, const std::string& library_path) {
    using com::write_registry_text;
    std::string clsid = com::guid_to_text(entry.clsid);
    std::string key = "CLSID\\" + clsid;
    std::string version = std::to_string(entry.major) + "." + std::to_string(entry.minor);
    bool written =
        write_registry_text(HKEY_CLASSES_ROOT, entry.progid, "", entry.description) == ERROR_SUCCESS &&
        write_registry_text(HKEY_CLASSES_ROOT, std::string(entry.progid) + "\\CLSID", "", clsid) ==
            ERROR_SUCCESS &&
        write_registry_text(HKEY_CLASSES_ROOT, key, "", entry.description) == ERROR_SUCCESS &&
        write_registry_text(HKEY_CLASSES_ROOT, key + "\\ProgID", "", entry.progid) == ERROR_SUCCESS &&
        write_registry_text(HKEY_CLASSES_ROOT, key + "\\InprocServer32", "", library_path) == ERROR_SUCCESS &&
        write_registry_text(HKEY_CLASSES_ROOT, key + "\\InprocServer32", "ThreadingModel",
                            entry.threading_model) == ERROR_SUCCESS &&
        write_registry_text(HKEY_CLASSES_ROOT, key + "\\TypeLib", "", com::guid_to_text(entry.libid)) ==
            ERROR_SUCCESS &&
        write_registry_text(HKEY_CLASSES_ROOT, key + "\\Version", "", version) == ERROR_SUCCESS;
    return written ? S_OK : SELFREG_E_CLASS;
}

HRESULT unregister_inproc_class(const InprocClass& entry) {
    bool removed = com::delete_registry_tree(HKEY_CLASSES_ROOT, entry.progid) == ERROR_SUCCESS &&
                   com::delete_registry_tree(HKEY_CLASSES_ROOT, "CLSID\\" + com::guid_to_text(entry.clsid)) ==
                       ERROR_SUCCESS;
    return removed ? S_OK : SELFREG_E_CLASS;
}

HRESULT register_type_library_of(const std::string& library_path) {
    std::u16string path = to_utf16(library_path);
    ComPtr<ITypeLib> library;
    if (FAILED(LoadTypeLib(path.c_str(), library.put())))
        return SELFREG_E_TYPELIB;
    return SUCCEEDED(RegisterTypeLib(library.get(), path.c_str(), nullptr)) ? S_OK : SELFREG_E_TYPELIB;
}

HRESULT unregister_type_library_of(const std::string& library_path) {
    std::u16string path = to_utf16(library_path);
    ComPtr<ITypeLib> library;
    TLIBATTR* attributes = nullptr;
    if (FAILED(LoadTypeLib(path.c_str(), library.put())) || FAILED(library->GetLibAttr(&attributes)))
        return SELFREG_E_TYPELIB;
    HRESULT hr = UnRegisterTypeLib(attributes->guid, attributes->wMajorVerNum, attributes->wMinorVerNum,
                                   attributes->lcid, attributes->syskind);
    return SUCCEEDED(hr) || hr == TYPE_E_LIBNOTREGISTERED ? S_OK : SELFREG_E_TYPELIB;
}

} // namespace ntsys
