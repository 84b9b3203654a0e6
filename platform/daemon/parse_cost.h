// What parsing a frame holds beyond three times its length. A frame's own bytes and its message,
// counted twice, cover the fields whose bytes are copied; what they do not cover is each element
// of a repeated field, which the parse makes as an object of its own plus a place in its field's
// array (measured at up to 72 bytes for an empty string, against 2 on the wire). So each
// length-delimited field is counted, in the frame and in every field whose bytes read as a message
// (which every real sub-message does); a field of mere bytes that happen to read so is counted
// too, which costs its sender only memory of its share.
#pragma once

#include <cstddef>
#include <string_view>

namespace ntsys::daemon {

// Counted for each length-delimited field the parse may make an element of.
constexpr size_t parsed_element_cost = 80;

// The bytes the parse of the frame may hold beyond three times its length; 0 for a frame that is
// no message (its parse fails).
size_t parse_overhead(std::string_view frame);

} // namespace ntsys::daemon
