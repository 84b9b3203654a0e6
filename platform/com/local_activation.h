// Reaching the class object of a local server: HKCR\CLSID\{...}\LocalServer32 names the program,
// which is started with -Embedding when no server of this user serves the class yet.
#pragma once

#include <ntsys/com.h>

namespace ntsys::com {

HRESULT get_local_class_object(REFCLSID clsid, REFIID riid, void** ppv);

} // namespace ntsys::com
