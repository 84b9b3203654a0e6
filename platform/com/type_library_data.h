// A type library as the runtime holds it after reading its description text.
#pragma once

#include <ntsys/oleauto.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ntsys::com {

// A parameter or result type: a base type, optionally an array of it, optionally by reference.
struct ValueType {
    VARTYPE base = VT_EMPTY; // VT_I4, VT_BSTR, VT_VARIANT ...
    bool array = false;      // A SAFEARRAY of the base type.
    bool by_reference = false;
};

struct ParamData {
    std::u16string name;
    ValueType type;
};

struct MemberData {
    INVOKEKIND kind = INVOKE_FUNC;
    int slot = 0; // Index in the virtual table, IUnknown's QueryInterface being 0.
    DISPID id = 0;
    std::u16string name;
    std::vector<ParamData> params;
    std::optional<ValueType> result; // Returned through a last out parameter marked as the value.
};

struct TypeData {
    TYPEKIND kind = TKIND_INTERFACE;
    std::u16string name;
    GUID guid{};
    WORD flags = 0;                   // TYPEFLAG_... bits.
    std::u16string help;              // The help string, if any.
    std::vector<MemberData> members;  // For an interface, in slot order.
    std::u16string default_interface; // For a class, the name of its default interface.
};

struct ImportData {
    std::u16string name;
    GUID guid{};
    WORD major = 0;
    WORD minor = 0;
};

struct LibraryData {
    std::u16string name;
    GUID guid{};
    WORD major = 0;
    WORD minor = 0;
    LCID lcid = 0;
    std::u16string help;
    std::vector<ImportData> imports;
    std::vector<TypeData> types; // In the order of their indexes.
};

// The first slot after IDispatch's, where a dual interface's own members begin.
inline constexpr int first_dispatch_slot = 7;
// The slots of IUnknown's virtual table.
inline constexpr int unknown_slots = 3;

// References to the runtime's own descriptions of IUnknown and IDispatch, which every dual interface
// derives from; they lie beyond any library's own type indexes.
inline constexpr HREFTYPE unknown_reference = 0x7FFF0000;
inline constexpr HREFTYPE dispatch_reference = 0x7FFF0001;

// Reads a description; on failure, gives the line number and what was wrong.
struct ParseFailure {
    int line = 0;
    std::string reason;
};
std::optional<LibraryData> parse_type_library(std::string_view text, ParseFailure* failure = nullptr);

} // namespace ntsys::com
