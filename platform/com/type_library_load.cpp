// Loading type libraries: from a server library's exported description text, from a description
// file, or through the registration under HKCR\TypeLib.
#include "com/guid_text.h"
#include "kernel/elf_section.h"

#include "com/registry_text.h"
#include "com/type_library.h"
#include <ntsys/reg_key.h>

#include <ntsys/com_server.h>
#include <ntsys/text.h>

#include <dlfcn.h>

#include <cstdio>
#include <fstream>
#include <sstream>

namespace ntsys {

// The output is nulled before parsing, so a refused text leaves null behind. The parser is called
// without a ParseFailure, which reduces the reason to TYPE_E_CANTLOADLIBRARY. On success the
// caller owns the new library's first reference.
HRESULT load_type_library_text(std::string_view text, ITypeLib** library) {
    if (!library)
        return E_INVALIDARG;
    *library = nullptr;
    auto data = com::parse_type_library(text);
    if (!data)
        return TYPE_E_CANTLOADLIBRARY;
    *library = com::TypeLibrary::create(std::move(*data));
    return S_OK;
}

// The local library pointer is released on return, yet the type info stays valid: GetTypeInfo
// added a reference to the count they share. If loading fails or the GUID is not found, info is
// not written.
HRESULT load_type_info(std::string_view library_text, REFGUID guid, ITypeInfo** info) {
    ComPtr<ITypeLib> library;
    if (HRESULT hr = load_type_library_text(library_text, library.put()); FAILED(hr))
        return hr;
    return library->GetTypeInfoOfGuid(guid, info);
}

// Finds the file of the loaded module that contains the address. If realpath cannot resolve the
// name, the loader's own spelling is returned; an address in no known module gives an empty
// string.
std::string module_path_of(const void* address) {
    Dl_info info{};
    if (!dladdr(address, &info) || !info.dli_fname)
        return {};
    char resolved[4096];
    return realpath(info.dli_fname, resolved) ? std::string(resolved) : std::string(info.dli_fname);
}

} // namespace ntsys

namespace {

// Tests the four ELF magic bytes, so programs pass as well as shared libraries. A missing or
// shorter file reads fewer than 4 bytes and counts as not ELF.
bool is_shared_library(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    char magic[4] = {};
    file.read(magic, 4);
    return file.gcount() == 4 && magic[0] == 0x7F && magic[1] == 'E' && magic[2] == 'L' && magic[3] == 'F';
}

// The description text a library or program carries, read from its section without running it;
// a library built without the section is loaded for as long as it is read.
std::optional<std::string> text_of_library(const std::string& path) {
    auto section = ntsys::kernel::read_elf_section(path, ".ntsys.NtsysTypeLibrary");
    // An error ends the attempt here. A successful read that found no section goes on to dlopen
    // below.
    if (section.is_error())
        return std::nullopt;
    // Going through c_str() cuts the section at its first zero byte, the same end the exported
    // symbol's text has in the other path.
    if (section.value())
        return std::string(section.value()->c_str());
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle)
        return std::nullopt;
    std::optional<std::string> text;
    // The text is copied before dlclose, because the symbol's memory belongs to the library and
    // may be unmapped with it.
    if (auto* symbol = static_cast<const char*>(dlsym(handle, "NtsysTypeLibrary")))
        text = std::string(symbol);
    dlclose(handle);
    return text;
}

// Gives nullopt only when the file cannot be opened. An empty file gives empty text, which the
// parser then refuses for want of a library declaration.
std::optional<std::string> text_of_file(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return std::nullopt;
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// Lower case without padding, so locale 1033 becomes 409. Registration and lookup both build the
// locale key from this, and must keep doing so to find each other's entries.
std::string hex(unsigned value) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%x", value);
    return buffer;
}

// Version numbers are written in decimal, so major 2 and minor 10 end in 2.10. Registering,
// loading and unregistering share this function; a change to the format hides libraries registered
// before it.
std::string version_key(REFGUID libid, WORD major, WORD minor) {
    return "TypeLib\\" + ntsys::com::guid_to_text(libid) + "\\" + std::to_string(major) + "." +
           std::to_string(minor);
}

bool written(LSTATUS status) {
    return status == ERROR_SUCCESS;
}

// HKCR\TypeLib\{LIBID}\<version> with the help string, the file for the locale, FLAGS and HELPDIR.
bool write_library_keys(ITypeLib* library, const TLIBATTR& attributes, const std::string& path,
                        const std::string& help_folder) {
    using ntsys::com::write_registry_text;
    ntsys::Bstr help;
    library->GetDocumentation(-1, nullptr, help.put(), nullptr, nullptr);
    std::string key = version_key(attributes.guid, attributes.wMajorVerNum, attributes.wMinorVerNum);
    // The chain stops at the first write that fails and leaves the earlier keys in place.
    return written(write_registry_text(HKEY_CLASSES_ROOT, key, "", ntsys::to_utf8(help.view()))) &&
           written(write_registry_text(HKEY_CLASSES_ROOT, key + "\\" + hex(attributes.lcid) + "\\win64", "",
                                       path)) &&
           written(write_registry_text(HKEY_CLASSES_ROOT, key + "\\FLAGS", "", "0")) &&
           written(write_registry_text(HKEY_CLASSES_ROOT, key + "\\HELPDIR", "", help_folder));
}

// HKCR\Interface\{IID} for a dual interface of the library; other types need no entry.
bool write_interface_keys(ITypeLib* library, UINT index, const TLIBATTR& attributes) {
    using ntsys::com::write_registry_text;
    ntsys::ComPtr<ITypeInfo> info;
    TYPEATTR* type = nullptr;
    // Returns true for a type with nothing to register, because RegisterTypeLib stops at the first
    // false. The type pointer leads into the type info, so info has to stay alive while type is
    // used.
    if (FAILED(library->GetTypeInfo(index, info.put())) || FAILED(info->GetTypeAttr(&type)) ||
        type->typekind != TKIND_DISPATCH)
        return true;
    ntsys::Bstr name;
    info->GetDocumentation(MEMBERID_NIL, name.put(), nullptr, nullptr, nullptr);
    std::string key = "Interface\\" + ntsys::com::guid_to_text(type->guid);
    std::string version =
        std::to_string(attributes.wMajorVerNum) + "." + std::to_string(attributes.wMinorVerNum);
    // Calls from other processes go through the automation marshaller.
    return written(write_registry_text(HKEY_CLASSES_ROOT, key, "", ntsys::to_utf8(name.view()))) &&
           written(write_registry_text(HKEY_CLASSES_ROOT, key + "\\ProxyStubClsid32", "",
                                       "{00020424-0000-0000-C000-000000000046}")) &&
           written(write_registry_text(HKEY_CLASSES_ROOT, key + "\\TypeLib", "",
                                       ntsys::com::guid_to_text(attributes.guid))) &&
           written(write_registry_text(HKEY_CLASSES_ROOT, key + "\\TypeLib", "Version", version));
}

} // namespace

extern "C" {

// The content decides how a file is read, not its extension: an ELF file is searched for an
// embedded description, and anything else is taken as the description itself. No text and text
// that does not parse both end in TYPE_E_CANTLOADLIBRARY.
HRESULT LoadTypeLib(LPCOLESTR szFile, ITypeLib** pptlib) {
    if (!szFile || !pptlib)
        return E_INVALIDARG;
    *pptlib = nullptr;
    std::string path = ntsys::to_utf8(szFile);
    auto text = is_shared_library(path) ? text_of_library(path) : text_of_file(path);
    if (!text)
        return TYPE_E_CANTLOADLIBRARY;
    return ntsys::load_type_library_text(*text, pptlib);
}

// The version must match exactly, while the locale may fall back. For locale 0x409 the path is
// looked up under 409\win64 first, then under 0\win64.
HRESULT LoadRegTypeLib(REFGUID rguid, WORD wVerMajor, WORD wVerMinor, LCID lcid, ITypeLib** pptlib) {
    if (!pptlib)
        return E_INVALIDARG;
    *pptlib = nullptr;
    std::string key = version_key(rguid, wVerMajor, wVerMinor);
    auto path = ntsys::com::read_registry_text(HKEY_CLASSES_ROOT, key + "\\" + hex(lcid) + "\\win64", "");
    if (!path)
        path = ntsys::com::read_registry_text(HKEY_CLASSES_ROOT, key + "\\0\\win64", "");
    if (!path)
        return TYPE_E_LIBNOTREGISTERED;
    return LoadTypeLib(ntsys::to_utf16(*path).c_str(), pptlib);
}

// The path is stored as given, without checking that a library can be loaded from it. Interfaces
// are written only after the library's keys have succeeded, and a failure part way does not undo
// what was written.
HRESULT RegisterTypeLib(ITypeLib* ptlib, LPCOLESTR szFullPath, LPCOLESTR szHelpDir) {
    if (!ptlib || !szFullPath)
        return E_INVALIDARG;
    TLIBATTR* attributes = nullptr;
    if (HRESULT hr = ptlib->GetLibAttr(&attributes); FAILED(hr))
        return hr;
    bool written = write_library_keys(ptlib, *attributes, ntsys::to_utf8(szFullPath),
                                      szHelpDir ? ntsys::to_utf8(szHelpDir) : "");
    for (UINT i = 0; written && i < ptlib->GetTypeInfoCount(); ++i)
        written = write_interface_keys(ptlib, i, *attributes);
    return written ? S_OK : TYPE_E_REGISTRYACCESS;
}

// The library is loaded first because only its description tells which interface keys belong to
// it. If it cannot be loaded, the error is returned before anything is deleted. The locale only
// helps to choose that file; the version key is removed with all its locales.
HRESULT UnRegisterTypeLib(REFGUID libID, WORD wVerMajor, WORD wVerMinor, LCID lcid, SYSKIND) {
    using ntsys::com::delete_registry_tree;
    ntsys::ComPtr<ITypeLib> library;
    if (HRESULT hr = LoadRegTypeLib(libID, wVerMajor, wVerMinor, lcid, library.put()); FAILED(hr))
        return hr;
    bool removed = true;
    for (UINT i = 0; i < library->GetTypeInfoCount(); ++i) {
        TYPEKIND kind{};
        ntsys::ComPtr<ITypeInfo> info;
        TYPEATTR* type = nullptr;
        // Classes are skipped, matching write_interface_keys, which wrote entries for
        // TKIND_DISPATCH alone.
        if (FAILED(library->GetTypeInfoType(i, &kind)) || kind != TKIND_DISPATCH ||
            FAILED(library->GetTypeInfo(i, info.put())) || FAILED(info->GetTypeAttr(&type)))
            continue;
        // Using &= still runs the deletion when an earlier one failed, so as much as possible is
        // removed and the failure is reported at the end.
        removed &=
            delete_registry_tree(HKEY_CLASSES_ROOT, "Interface\\" + ntsys::com::guid_to_text(type->guid)) ==
            ERROR_SUCCESS;
    }
    removed &=
        delete_registry_tree(HKEY_CLASSES_ROOT, version_key(libID, wVerMajor, wVerMinor)) == ERROR_SUCCESS;
    // The library's own key goes with its last version.
    ntsys::RegKey library_key;
    std::string library_path = "TypeLib\\" + ntsys::com::guid_to_text(libID);
    if (RegOpenKeyExA(HKEY_CLASSES_ROOT, library_path.c_str(), 0, KEY_READ, library_key.put()) ==
        ERROR_SUCCESS) {
        char name[NTSYS_MAX_KEY_NAME + 1];
        DWORD length = sizeof name;
        // Looking at index 0 is enough: a first subkey means that another version is still
        // registered. The extra byte in name leaves room for the terminating zero.
        bool empty = RegEnumKeyExA(library_key.get(), 0, name, &length, nullptr, nullptr, nullptr, nullptr) !=
                     ERROR_SUCCESS;
        // The handle is closed before the key it refers to is deleted. Whether that deletion
        // succeeds does not affect the returned status.
        library_key.reset();
        if (empty)
            RegDeleteKeyA(HKEY_CLASSES_ROOT, library_path.c_str());
    }
    return removed ? S_OK : TYPE_E_REGISTRYACCESS;
}
}
