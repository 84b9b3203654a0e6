// The in-process server libraries this process has loaded, by path; each stays loaded until
// CoFreeUnusedLibraries finds that its DllCanUnloadNow allows unloading it.
#pragma once

#include <ntsys/com.h>

#include <string>

namespace ntsys::com {

// Loads the library when needed and asks its DllGetClassObject for the class object.
HRESULT get_class_object_from(const std::string& path, REFCLSID clsid, REFIID riid, void** ppv);
void free_unused_libraries();

} // namespace ntsys::com
