/*
 * Plain text helpers without shared state: splitting a command line, folding case and choosing a
 * message.
 */
#include "command_text.h"

#include <ntsys/text.h>

std::u16string CommandArguments(const std::string& command_line) {
    size_t position = 0;
    // A quoted name may contain blanks. In "a b" -x the closing quote is at 4, the search resumes
    // at 5 and the arguments start at 6. Without a closing quote the whole line counts as the
    // name, leaving no arguments.
    if (!command_line.empty() && command_line[0] == '"') {
        size_t closing = command_line.find('"', 1);
        position = closing == std::string::npos ? command_line.size() : closing + 1;
    } else {
        position = command_line.find_first_of(" \t");
        if (position == std::string::npos)
            position = command_line.size();
    }
    position = command_line.find_first_not_of(" \t", position);
    return position == std::string::npos ? std::u16string() : ntsys::to_utf16(command_line.substr(position));
}

std::u16string LowerCase(std::u16string text) {
    for (char16_t& c : text) {
        if (c >= u'A' && c <= u'Z')
            c = static_cast<char16_t>(c - u'A' + u'a');
    }
    return text;
}

std::u16string CustomControlText(LONG code) {
    switch (code) {
    case 128:
        return u"It's only 10:00 -- back to work, turkey!";
    case 129:
        return u"Time for lunch -- are you buying?";
    case 130:
        return u"Time to go home!";
    default:
        return {};
    }
}
