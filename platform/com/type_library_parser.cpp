// Reads the text form of a type library, one declaration a line:
//
//   library NAME {LIBID} MAJOR.MINOR LCID         followed by: helpstring "TEXT"
//   importlib NAME {LIBID} MAJOR.MINOR
//   interface NAME {IID} FLAG...                  a dual interface derived from IDispatch, then
//     KIND SLOT DISPID NAME [PARAM:TYPE]... [-> TYPE]   one line a member, KIND = method|propget|propput
//   end
//   coclass NAME {CLSID} DEFAULT-INTERFACE FLAG...
//
// TYPE is a base type (i2 i4 r8 bool bstr variant dispatch unknown ...), "[]" after it for an array,
// "*" before it for a parameter by reference. '#' starts a comment.
#include "com/guid_text.h"
#include "com/type_library_data.h"

#include <charconv>
#include <limits>
#include <map>
#include <type_traits>

namespace ntsys::com {

namespace {

// Keeps table offsets within a SHORT: the last member allowed sits in slot 7 + 1023 = 1030, at
// byte 8240 with 8-byte pointers.
constexpr size_t max_members = 1024;

// Thrown by the helpers below and caught in parse_type_library, which adds the line number they do
// not know.
struct Failed {
    std::string reason;
};

// Cuts a line into bare words and quoted texts; the quotes are dropped and a quoted text may hold
// spaces or '#'. Carriage returns count as blanks, so CRLF endings are harmless. An unterminated
// text sets error and returns no tokens, the same result a blank line gives, so the caller must
// look at error first.
std::vector<std::string> split_tokens(std::string_view line, std::string& error) {
    std::vector<std::string> tokens;
    size_t i = 0;
    while (i < line.size()) {
        if (line[i] == ' ' || line[i] == '\t' || line[i] == '\r') {
            ++i;
        } else if (line[i] == '#') {
            break;
        } else if (line[i] == '"') {
            std::string token;
            for (++i; i < line.size() && line[i] != '"'; ++i) {
                if (line[i] == '\\' && i + 1 < line.size())
                    ++i;
                token += line[i];
            }
            if (i >= line.size()) {
                error = "unterminated text";
                return {};
            }
            ++i;
            tokens.push_back(std::move(token));
        } else {
            // A '#' ends a bare word even without a blank before it: i4#note gives i4, and the
            // next turn of the loop stops at the comment.
            size_t end = line.find_first_of(" \t\r#", i);
            end = end == std::string_view::npos ? line.size() : end;
            tokens.emplace_back(line.substr(i, end - i));
            i = end;
        }
    }
    return tokens;
}

std::u16string widen(const std::string& ascii) {
    return std::u16string(ascii.begin(), ascii.end());
}

// Accepts decimal, or hexadecimal after 0x, and needs the whole text to be digits: 12a, 0x alone
// and a leading minus all fail. The limit is that of T's unsigned counterpart, so 70000 is refused
// for a WORD, while 0xFFFFFFFF passes for an int and becomes -1. On failure out is left alone.
template <typename T> bool parse_number(const std::string& text, T& out) {
    int base = 10;
    std::string_view digits = text;
    if (digits.starts_with("0x") || digits.starts_with("0X")) {
        base = 16;
        digits.remove_prefix(2);
    }
    unsigned long long value = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value, base);
    if (error != std::errc() || end != digits.data() + digits.size() || digits.empty() ||
        value > static_cast<unsigned long long>(std::numeric_limits<std::make_unsigned_t<T>>::max()))
        return false;
    out = static_cast<T>(value);
    return true;
}

bool parse_version(const std::string& text, WORD& major, WORD& minor) {
    size_t dot = text.find('.');
    return dot != std::string::npos && parse_number(text.substr(0, dot), major) &&
           parse_number(text.substr(dot + 1), minor);
}

std::optional<VARTYPE> base_type(std::string_view name) {
    static const std::map<std::string_view, VARTYPE> types = {
        {"i1", VT_I1},           {"ui1", VT_UI1},         {"i2", VT_I2},
        {"ui2", VT_UI2},         {"i4", VT_I4},           {"ui4", VT_UI4},
        {"int", VT_INT},         {"r4", VT_R4},           {"r8", VT_R8},
        {"date", VT_DATE},       {"bool", VT_BOOL},       {"bstr", VT_BSTR},
        {"error", VT_ERROR},     {"variant", VT_VARIANT}, {"dispatch", VT_DISPATCH},
        {"unknown", VT_UNKNOWN},
    };
    auto found = types.find(name);
    return found == types.end() ? std::nullopt : std::optional(found->second);
}

// Strips one leading '*' and one trailing pair of brackets, then looks up what is left. So *i4[]
// is an array of VT_I4 by reference, while **i4 and i4[][] leave a remainder that is no base type
// and are refused.
std::optional<ValueType> parse_type(std::string_view text) {
    ValueType type;
    if (text.starts_with("*")) {
        type.by_reference = true;
        text.remove_prefix(1);
    }
    if (text.ends_with("[]")) {
        type.array = true;
        text.remove_suffix(2);
    }
    auto base = base_type(text);
    if (!base)
        return std::nullopt;
    type.base = *base;
    return type;
}

std::optional<WORD> type_flag(const std::string& name) {
    static const std::map<std::string, WORD> flags = {
        {"hidden", TYPEFLAG_FHIDDEN},
        {"dual", TYPEFLAG_FDUAL},
        {"nonextensible", TYPEFLAG_FNONEXTENSIBLE},
        {"oleautomation", TYPEFLAG_FOLEAUTOMATION},
        {"dispatchable", TYPEFLAG_FDISPATCHABLE},
        {"creatable", TYPEFLAG_FCANCREATE},
        {"appobject", TYPEFLAG_FAPPOBJECT},
    };
    auto found = flags.find(name);
    return found == flags.end() ? std::nullopt : std::optional(found->second);
}

// For places where a GUID is mandatory: the failure is thrown, so callers use the value without
// testing it.
GUID require_guid(const std::string& text) {
    auto guid = guid_from_text(std::string_view(text));
    if (!guid)
        throw Failed{"bad GUID " + text};
    return *guid;
}

// Combines the flags from token index from to the end of the line; with none there the result is
// 0.
WORD require_flags(const std::vector<std::string>& tokens, size_t from) {
    WORD flags = 0;
    for (size_t i = from; i < tokens.size(); ++i) {
        auto flag = type_flag(tokens[i]);
        if (!flag)
            throw Failed{"unknown flag " + tokens[i]};
        flags |= *flag;
    }
    return flags;
}

// Reads one member line on its own; check_member then compares it with the members before it. The
// line propget 7 0 Count -> i4 gives a property get in slot 7 with id 0, no parameters and a VT_I4
// result.
MemberData parse_member(const std::vector<std::string>& tokens) {
    static const std::map<std::string, INVOKEKIND> kinds = {
        {"method", INVOKE_FUNC}, {"propget", INVOKE_PROPERTYGET}, {"propput", INVOKE_PROPERTYPUT}};
    if (tokens.size() < 4 || !kinds.contains(tokens[0]))
        throw Failed{"expected KIND SLOT DISPID NAME"};
    MemberData member;
    member.kind = kinds.at(tokens[0]);
    // Read as an unsigned DWORD and cast afterwards, because parse_number takes no minus sign: a
    // negative id is written by its bits, 0xFFFFFFFC for -4.
    DWORD id = 0;
    if (!parse_number(tokens[1], member.slot) || !parse_number(tokens[2], id))
        throw Failed{"bad slot or DISPID"};
    member.id = static_cast<DISPID>(id);
    member.name = widen(tokens[3]);
    for (size_t i = 4; i < tokens.size(); ++i) {
        if (tokens[i] == "->") {
            // With the arrow at index i, exactly one more token may follow, so the line must have
            // i + 2 tokens.
            if (i + 2 != tokens.size())
                throw Failed{"expected one result type after ->"};
            auto result = parse_type(tokens[i + 1]);
            // TypeInfo::describe adds the pointer for a result by itself, so a result type must
            // not be marked by reference.
            if (!result || result->by_reference)
                throw Failed{"bad result type " + tokens[i + 1]};
            member.result = result;
            break;
        }
        // The name ends at the first colon. A token without one, with nothing before it, or with
        // an unknown type after it is refused.
        size_t colon = tokens[i].find(':');
        auto type = colon == std::string::npos ? std::nullopt : parse_type(tokens[i].substr(colon + 1));
        if (!type || colon == 0)
            throw Failed{"bad parameter " + tokens[i]};
        member.params.push_back({widen(tokens[i].substr(0, colon)), *type});
    }
    return member;
}

// Must run before the member is appended, since the number of members already there gives the slot
// that has to come next.
void check_member(const TypeData& type, const MemberData& member) {
    // Slots are byte offsets in a SHORT; no interface comes near this many members.
    if (type.members.size() >= max_members)
        throw Failed{"too many members"};
    // With two members read, the next one must say 7 + 2 = 9. TypeInfo relies on this when it
    // derives the table size from the member count.
    int expected_slot = first_dispatch_slot + static_cast<int>(type.members.size());
    if (member.slot != expected_slot)
        throw Failed{"slot " + std::to_string(member.slot) + " where " + std::to_string(expected_slot) +
                     " comes next"};
    if (member.kind == INVOKE_PROPERTYGET && !member.result)
        throw Failed{"a property get needs a result"};
    if (member.kind == INVOKE_PROPERTYPUT && (member.params.size() != 1 || member.result))
        throw Failed{"a property put takes one value and returns none"};
    // Only members of the same kind are compared, so a property get and put can share both name
    // and id.
    for (const MemberData& other : type.members) {
        if (other.kind == member.kind && (other.id == member.id || other.name == member.name))
            throw Failed{"member declared twice"};
    }
}

// Collects the library line by line. Call line() for each line that has tokens, in the order of
// the text, and take() once at the end; take() moves the library out. After a Failed the
// half-built library is of no use.
class Parser {
  public:
    LibraryData take() {
        if (m_library.name.empty())
            throw Failed{"no library declaration"};
        if (m_open_interface)
            throw Failed{"interface without end"};
        // Checked at the end rather than in line(), so that a class may name an interface declared
        // further down.
        for (const TypeData& type : m_library.types) {
            if (type.kind == TKIND_COCLASS && !has_interface(type.default_interface))
                throw Failed{"class with an unknown default interface"};
        }
        return std::move(m_library);
    }

    // Needs at least one token. The conditions cover the token count and the current state as well
    // as the keyword, so a second library line or an end with no open interface falls through to
    // the final branch and is refused.
    void line(const std::vector<std::string>& tokens) {
        const std::string& keyword = tokens[0];
        // While an interface is open, anything but end is read as a member. A helpstring for the
        // interface therefore has to follow its end line, where the interface is still the last
        // type added.
        if (m_open_interface && keyword != "end") {
            MemberData member = parse_member(tokens);
            check_member(m_library.types.back(), member);
            m_library.types.back().members.push_back(std::move(member));
        } else if (keyword == "end" && m_open_interface && tokens.size() == 1) {
            m_open_interface = false;
        } else if (keyword == "library" && tokens.size() == 5 && m_library.name.empty()) {
            m_library.name = widen(tokens[1]);
            m_library.guid = require_guid(tokens[2]);
            if (!parse_version(tokens[3], m_library.major, m_library.minor) ||
                !parse_number(tokens[4], m_library.lcid))
                throw Failed{"bad version or locale"};
        } else if (keyword == "helpstring" && tokens.size() == 2) {
            (m_library.types.empty() ? m_library.help : m_library.types.back().help) = widen(tokens[1]);
        } else if (keyword == "importlib" && tokens.size() == 4) {
            ImportData import{widen(tokens[1]), require_guid(tokens[2])};
            if (!parse_version(tokens[3], import.major, import.minor))
                throw Failed{"bad version"};
            m_library.imports.push_back(import);
        } else if (keyword == "interface" && tokens.size() >= 3) {
            // Flags start at token 3 here, but at token 4 for a class, whose token 3 names the
            // default interface.
            add_type(TKIND_INTERFACE, tokens, 3);
            m_open_interface = true;
        } else if (keyword == "coclass" && tokens.size() >= 4) {
            add_type(TKIND_COCLASS, tokens, 4);
            m_library.types.back().default_interface = widen(tokens[3]);
        } else {
            throw Failed{"unexpected " + keyword};
        }
    }

  private:
    // The type is appended only once its GUID and flags have been read, so code that uses
    // types.back() afterwards gets a complete header.
    void add_type(TYPEKIND kind, const std::vector<std::string>& tokens, size_t flags_from) {
        if (m_library.name.empty())
            throw Failed{"a type before the library declaration"};
        TypeData type;
        type.kind = kind;
        type.name = widen(tokens[1]);
        type.guid = require_guid(tokens[2]);
        type.flags = require_flags(tokens, flags_from);
        m_library.types.push_back(std::move(type));
    }

    // Matches names exactly, as TypeLibrary::interface_index does, so a class that passes this
    // check finds its default interface there later.
    bool has_interface(const std::u16string& name) const {
        for (const TypeData& type : m_library.types) {
            if (type.kind == TKIND_INTERFACE && type.name == name)
                return true;
        }
        return false;
    }

    LibraryData m_library;         // What has been read so far.
    bool m_open_interface = false; // Whether member lines are being read.
};

} // namespace

// Feeds the text to the parser a line at a time and turns a thrown Failed into nullopt plus, if
// the caller asked for it, a ParseFailure. Parsing stops at the first failure.
std::optional<LibraryData> parse_type_library(std::string_view text, ParseFailure* failure) {
    Parser parser;
    int number = 0;
    try {
        while (!text.empty()) {
            ++number;
            size_t end = text.find('\n');
            std::string_view line = text.substr(0, end);
            // The last line may lack its newline; the remaining text then becomes empty and ends
            // the loop.
            text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
            std::string error;
            std::vector<std::string> tokens = split_tokens(line, error);
            if (!error.empty())
                throw Failed{error};
            // Blank lines and lines with only a comment have no tokens and are skipped, because
            // Parser::line reads tokens[0]. They still count towards the line number.
            if (!tokens.empty())
                parser.line(tokens);
        }
        number = 0;
        return parser.take();
    } catch (const Failed& failed) {
        // The exception stays inside this reader; callers get a value.
        if (failure)
            *failure = {number, failed.reason};
        return std::nullopt;
    }
}

} // namespace ntsys::com
