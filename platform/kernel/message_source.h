// The source of a message file: blocks of
//     MessageId=0x40000002
//     text lines, each stored with CR LF
//     .
// Lines starting with ';' outside a block are comments; blank lines between blocks are skipped.
#pragma once

#include "core/error.h"
#include "kernel/message_table.h"

#include <string_view>
#include <vector>

namespace ntsys::kernel {

// Fails with ERROR_INVALID_DATA; the context names the line.
ErrorOr<std::vector<MessageEntry>> parse_message_source(std::string_view source);

} // namespace ntsys::kernel
