/*
 * Builds the name in one pass, only remembering separators and writing a single '_' when a word
 * follows, so none is left at the end.
 */
#include "testing/case_names.h"

#include <cctype>

namespace ntsys::testing {

std::string case_name(std::size_t index, std::string_view text) {
    constexpr std::size_t kMost = 40;
    std::string name = std::to_string(index);
    bool gap = true; // A '_' goes in before the next word.
    // Tested before each append, so "_minus" added at 39 characters gives 45.
    for (std::size_t at = 0; at < text.size() && name.size() < kMost; ++at) {
        unsigned char c = static_cast<unsigned char>(text[at]);
        bool digit_follows = at + 1 < text.size() && std::isdigit(static_cast<unsigned char>(text[at + 1]));
        bool word_before = at > 0 && std::isalnum(static_cast<unsigned char>(text[at - 1]));
        // After a letter or digit, '-' only separates: "3-4" adds "_3_4".
        if (c == '-' && digit_follows && !word_before) {
            name += "_minus";
            gap = false;
        } else if (c < 0x80 && std::isalnum(c)) {
            if (gap)
                name += '_';
            name += static_cast<char>(c);
            gap = false;
        } else {
            gap = true;
        }
    }
    return name;
}

} // namespace ntsys::testing
