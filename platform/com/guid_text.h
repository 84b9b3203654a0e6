// GUIDs as "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" text, for the registry and the type library.
#pragma once

#include <ntsys/com.h>

#include <optional>
#include <string>
#include <string_view>

namespace ntsys::com {

std::string guid_to_text(REFGUID guid);
// Braces are required; hexadecimal digits may be of either case.
std::optional<GUID> guid_from_text(std::string_view text);
std::optional<GUID> guid_from_text(std::u16string_view text);

} // namespace ntsys::com
