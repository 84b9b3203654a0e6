// Reads one section of an ELF file as plain data: nothing of the file is mapped or run.
#pragma once

#include "core/error.h"

#include <optional>
#include <string>
#include <string_view>

namespace ntsys::kernel {

// The section's bytes, or nothing when the file has no such section. Fails when the file cannot be
// read, or with ERROR_BAD_FORMAT when it is no 64-bit ELF file or its headers do not fit inside it.
ErrorOr<std::optional<std::string>> read_elf_section(const std::string& path, std::string_view name);

} // namespace ntsys::kernel
