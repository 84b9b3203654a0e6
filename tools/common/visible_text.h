// Text from the registry, the logs or the service database, made safe to print on a terminal.
#pragma once

#include <string>
#include <string_view>

namespace tools {

enum class LineBreaks {
    Escaped, // The text stays on one line.
    Kept,    // LF and CR LF end a line (as LF); a CR elsewhere is escaped.
};

// Anyone may write such text, so nothing in it may reach the terminal as a control: C0 controls and
// DEL show as \xHH, bytes that are not UTF-8 as \xHH each, and the C1 controls and the marks that
// turn or embed the direction of text as \uHHHH. Everything else, backslashes too, stays as it is.
std::string visible(std::string_view text, LineBreaks breaks = LineBreaks::Escaped);

} // namespace tools
