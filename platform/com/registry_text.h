// The few registry operations the runtime needs for class and type library entries under HKCR.
#pragma once

#include <ntsys/registry.h>

#include <optional>
#include <string>

namespace ntsys::com {

// A REG_SZ or REG_EXPAND_SZ value; an empty value name reads the key's default value.
std::optional<std::string> read_registry_text(HKEY root, const std::string& path,
                                              const std::string& value_name);
// Creates the key when missing and sets a REG_SZ value.
LSTATUS write_registry_text(HKEY root, const std::string& path, const std::string& value_name,
                            const std::string& text);
// Deletes a key with everything below it; a missing key is no failure.
LSTATUS delete_registry_tree(HKEY root, const std::string& path);

} // namespace ntsys::com
