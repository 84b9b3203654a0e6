// Hosts reach the control by DISPID and bind to its slots: the type library it carries, the client
// header and the table below must agree, and the check must notice when one identifier moves.
#include "ServiceControl.h"
#include "testing/type_info_lookup.h"

#include <ntsys/com_server.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using ntsys::testing::slot_of;

// One expected member. The slot and id columns are written by hand, while header_slot comes from
// the compiled client header, so a change on either side shows up as a difference.
struct Member {
    const IID* iid;
    const char16_t* name;
    INVOKEKIND kind;
    size_t slot;
    DISPID id;
    size_t header_slot; // Where the client header's class has the member.
};

// The name in the type library and the method in the header are separate arguments, because a
// property has one name there under two kinds, but a get_ and a put_ method in the header. The
// stringized name becomes a UTF-16 literal.
#define CONTROL(member, method, kind, slot, id)                                                              \
    Member {                                                                                                 \
        &IID__ServiceControl, u## #member, kind, slot, id, slot_of(&_ServiceControl::method)                 \
    }
// An event has the same name in the library and in the header, so one argument serves for both.
#define EVENT(member, kind, slot, id)                                                                        \
    Member {                                                                                                 \
        &IID__ServiceControlEvents, u## #member, kind, slot, id, slot_of(&_ServiceControlEvents::member)     \
    }

// The identifiers hosts rely on.
std::vector<Member> expected_members() {
    // Slots start at 7 because IUnknown takes 0 to 2 and IDispatch 3 to 6. A getter and its setter
    // take two slots but share one DISPID. Slots run without gaps while DISPIDs do not: Uninstall
    // is slot 21 with DISPID 14, StartService slot 22 with DISPID 16.
    return {
        CONTROL(ControlsAccepted, get_ControlsAccepted, INVOKE_PROPERTYGET, 7, 2),
        CONTROL(ControlsAccepted, put_ControlsAccepted, INVOKE_PROPERTYPUT, 8, 2),
        CONTROL(DisplayName, get_DisplayName, INVOKE_PROPERTYGET, 9, 5),
        CONTROL(DisplayName, put_DisplayName, INVOKE_PROPERTYPUT, 10, 5),
        CONTROL(Interactive, get_Interactive, INVOKE_PROPERTYGET, 11, 6),
        CONTROL(Interactive, put_Interactive, INVOKE_PROPERTYPUT, 12, 6),
        CONTROL(Debug, get_Debug, INVOKE_PROPERTYGET, 13, 8),
        CONTROL(Debug, put_Debug, INVOKE_PROPERTYPUT, 14, 8),
        CONTROL(ServiceName, get_ServiceName, INVOKE_PROPERTYGET, 15, 9),
        CONTROL(ServiceName, put_ServiceName, INVOKE_PROPERTYPUT, 16, 9),
        CONTROL(StartMode, get_StartMode, INVOKE_PROPERTYGET, 17, 10),
        CONTROL(StartMode, put_StartMode, INVOKE_PROPERTYPUT, 18, 10),
        CONTROL(Install, Install, INVOKE_FUNC, 19, 11),
        CONTROL(LogEvent, LogEvent, INVOKE_FUNC, 20, 12),
        CONTROL(Uninstall, Uninstall, INVOKE_FUNC, 21, 14),
        CONTROL(StartService, StartService, INVOKE_FUNC, 22, 16),
        CONTROL(SaveSetting, SaveSetting, INVOKE_FUNC, 23, 18),
        CONTROL(GetSetting, GetSetting, INVOKE_FUNC, 24, 20),
        EVENT(Start, INVOKE_FUNC, 7, 1),
        EVENT(Stop, INVOKE_FUNC, 8, 2),
        EVENT(Pause, INVOKE_FUNC, 9, 3),
        EVENT(Continue, INVOKE_FUNC, 10, 4),
        EVENT(Control, INVOKE_FUNC, 11, 5),
    };
}

// Cuts each UTF-16 unit down to one char, which keeps the text only for ASCII, as the member names
// in the table are.
std::string narrow(const char16_t* text) {
    return std::string(text, text + std::char_traits<char16_t>::length(text));
}

// Every difference between the library and the table, one line each; empty when they agree.
std::vector<std::string> layout_differences(ITypeLib* library) {
    std::vector<std::string> differences;
    for (const Member& expected : expected_members()) {
        std::string where = narrow(expected.name) + " (kind " + std::to_string(expected.kind) + ")";
        // The header is compared before the library is asked, so a wrong header slot is reported
        // even when the interface or the member is missing.
        if (expected.header_slot != expected.slot)
            differences.push_back(where + ": slot " + std::to_string(expected.header_slot) +
                                  " in the header");
        ntsys::ComPtr<ITypeInfo> info;
        // Without the interface there is no descriptor to compare, so the row ends here and the
        // next one is still checked.
        if (library->GetTypeInfoOfGuid(*expected.iid, info.put()) != S_OK) {
            differences.push_back(where + ": interface missing");
            continue;
        }
        // The kind is part of the lookup because the getter and the setter of a property have the
        // same name.
        const FUNCDESC* function = ntsys::testing::function_named(info.get(), expected.name, expected.kind);
        if (!function) {
            differences.push_back(where + ": member missing");
            continue;
        }
        // oVft is a byte offset into the method table, not an index: with pointers of 8 bytes,
        // slot 20 is expected at 160. The message divides it back into a slot.
        if (static_cast<size_t>(function->oVft) != expected.slot * sizeof(void*))
            differences.push_back(where + ": slot " + std::to_string(function->oVft / sizeof(void*)));
        if (function->memid != expected.id)
            differences.push_back(where + ": DISPID " + std::to_string(function->memid));
    }
    return differences;
}

std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines)
        text += line + "\n";
    return text;
}

// Reads the whole source file of the type library. A file that cannot be opened gives an empty
// string, which the caller has to check.
std::string type_library_source() {
    std::ifstream file(SERVICE_CONTROL_TYPELIB);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

} // namespace

TEST(ServiceControlLayout, LibraryCarriesTheTableOfIdentifiers) {
    ntsys::ComPtr<ITypeLib> library;
    // The u prefix of the adjoining literal makes the whole concatenated path UTF-16, as
    // LoadTypeLib takes it.
    ASSERT_EQ(LoadTypeLib(u"" SERVICE_CONTROL_LIBRARY, library.put()), S_OK);
    std::vector<std::string> differences = layout_differences(library.get());
    EXPECT_TRUE(differences.empty()) << joined(differences);

    ntsys::ComPtr<ITypeInfo> control;
    ASSERT_EQ(library->GetTypeInfoOfGuid(CLSID_ServiceControl, control.put()), S_OK);
    TYPEATTR* attributes = nullptr;
    control->GetTypeAttr(&attributes);
    EXPECT_EQ(attributes->typekind, TKIND_COCLASS);
    // Compared as a whole, so an extra flag on the class fails the test as well as a missing one.
    EXPECT_EQ(attributes->wTypeFlags, TYPEFLAG_FCANCREATE);
}

// Tests the comparison itself: the same text is loaded twice, with one DISPID changed in between,
// and only the second load may show a difference.
TEST(ServiceControlLayout, MovingOneIdentifierIsNoticed) {
    std::string text = type_library_source();
    ASSERT_FALSE(text.empty()) << SERVICE_CONTROL_TYPELIB;
    ntsys::ComPtr<ITypeLib> library;
    ASSERT_EQ(ntsys::load_type_library_text(text, library.put()), S_OK);
    EXPECT_TRUE(layout_differences(library.get()).empty()) << "the source agrees before the change";

    // Slot 20 and DISPID 12, as in the table's row for LogEvent. If the source is laid out
    // differently, the search fails here instead of the test comparing an unchanged text.
    const std::string line = "method 20 12 LogEvent";
    size_t at = text.find(line);
    ASSERT_NE(at, std::string::npos);
    text.replace(at, line.size(), "method 20 13 LogEvent");
    ntsys::ComPtr<ITypeLib> moved;
    ASSERT_EQ(ntsys::load_type_library_text(text, moved.put()), S_OK);
    // Kind 1 is INVOKE_FUNC. The slot stayed at 20, so exactly one line is expected.
    EXPECT_EQ(layout_differences(moved.get()), std::vector<std::string>{"LogEvent (kind 1): DISPID 13"});
}
