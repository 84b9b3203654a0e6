// Clients bind to Inkwell by slot and by DISPID: these must never move, neither in the client
// header's classes nor in the type library the library carries.
#include "Inkwell.h"
#include "testing/type_info_lookup.h"

#include <ntsys/com_ptr.h>

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdint>
#include <cstring>
#include <string>

namespace {

using ntsys::testing::slot_of;

// One member as clients bind to it. The expected slot is compared with two sources, the header's
// class through header_slot and the type library through its function description.
struct Slot {
    const IID* iid;
    const char16_t* name;
    INVOKEKIND kind;
    size_t slot;
    DISPID id;
    size_t header_slot; // Where the client header's class has the member.
};

// Turns the member's name into a char16_t literal for the lookup in the type library. The final 0
// is a placeholder that expected_slots() replaces with the real header slot.
#define APP(member, kind, slot, id)                                                                          \
    Slot {                                                                                                   \
        &IID__AppEventLog, u## #member, kind, slot, id, 0                                                    \
    }
#define REG(member, kind, slot, id)                                                                          \
    Slot {                                                                                                   \
        &IID__RegisterEvntSource, u## #member, kind, slot, id, 0                                             \
    }

// The getter and putter of a property share a DISPID and differ in kind and slot, so a property
// takes two rows. The numbers are written out and not computed, so that a change to the interfaces
// cannot move the expectation along with it.
std::vector<Slot> expected_slots() {
    std::vector<Slot> slots = {
        APP(LastEventErrNum, INVOKE_PROPERTYGET, 7, 0x4003001C),
        APP(LastEventErrNum, INVOKE_PROPERTYPUT, 8, 0x4003001C),
        APP(LastEventErrSource, INVOKE_PROPERTYGET, 9, 0x40030024),
        APP(LastEventErrSource, INVOKE_PROPERTYPUT, 10, 0x40030024),
        APP(LastEventErrDescription, INVOKE_PROPERTYGET, 11, 0x4003002C),
        APP(LastEventErrDescription, INVOKE_PROPERTYPUT, 12, 0x4003002C),
        APP(WriteEventLog, INVOKE_FUNC, 13, 0x60030034),
        APP(EventDataBuffer, INVOKE_PROPERTYGET, 14, 0x68030038),
        APP(EventDataBuffer, INVOKE_PROPERTYPUT, 15, 0x68030038),
        APP(EventCategory, INVOKE_PROPERTYGET, 16, 0x68030040),
        APP(EventCategory, INVOKE_PROPERTYPUT, 17, 0x68030040),
        APP(EventText, INVOKE_FUNC, 18, 0x60030048),
        REG(LastRegErrNum, INVOKE_PROPERTYGET, 7, 0x4003001C),
        REG(LastRegErrNum, INVOKE_PROPERTYPUT, 8, 0x4003001C),
        REG(LastRegErrSource, INVOKE_PROPERTYGET, 9, 0x40030024),
        REG(LastRegErrSource, INVOKE_PROPERTYPUT, 10, 0x40030024),
        REG(LastRegErrDescription, INVOKE_PROPERTYGET, 11, 0x4003002C),
        REG(LastRegErrDescription, INVOKE_PROPERTYPUT, 12, 0x4003002C),
        REG(RegisterEventSource, INVOKE_FUNC, 13, 0x60030034),
    };
    // Paired with the rows above by index alone: 12 members of _AppEventLog, then 7 of
    // _RegisterEvntSource. A new member needs a line at the same place in both lists, since the
    // loop below runs to the length of the first.
    size_t header[] = {
        slot_of(&_AppEventLog::get_LastEventErrNum),
        slot_of(&_AppEventLog::put_LastEventErrNum),
        slot_of(&_AppEventLog::get_LastEventErrSource),
        slot_of(&_AppEventLog::put_LastEventErrSource),
        slot_of(&_AppEventLog::get_LastEventErrDescription),
        slot_of(&_AppEventLog::put_LastEventErrDescription),
        slot_of(&_AppEventLog::WriteEventLog),
        slot_of(&_AppEventLog::get_EventDataBuffer),
        slot_of(&_AppEventLog::put_EventDataBuffer),
        slot_of(&_AppEventLog::get_EventCategory),
        slot_of(&_AppEventLog::put_EventCategory),
        slot_of(&_AppEventLog::EventText),
        slot_of(&_RegisterEvntSource::get_LastRegErrNum),
        slot_of(&_RegisterEvntSource::put_LastRegErrNum),
        slot_of(&_RegisterEvntSource::get_LastRegErrSource),
        slot_of(&_RegisterEvntSource::put_LastRegErrSource),
        slot_of(&_RegisterEvntSource::get_LastRegErrDescription),
        slot_of(&_RegisterEvntSource::put_LastRegErrDescription),
        slot_of(&_RegisterEvntSource::RegisterEventSource),
    };
    for (size_t i = 0; i < slots.size(); ++i)
        slots[i].header_slot = header[i];
    return slots;
}

// Loads the type library from the built library's own file, so no registration is needed. The
// empty u"" in front joins with the path macro and makes it a char16_t literal. A failed load is
// reported here, and the callers stop on the empty pointer.
ntsys::ComPtr<ITypeLib> inkwell_type_library() {
    ntsys::ComPtr<ITypeLib> library;
    EXPECT_EQ(LoadTypeLib(u"" INKWELL_LIBRARY, library.put()), S_OK);
    return library;
}

} // namespace

TEST(InterfaceLayout, SlotsAndDispidsAreFixed) {
    auto library = inkwell_type_library();
    ASSERT_TRUE(library);
    for (const Slot& expected : expected_slots()) {
        // Narrowed character by character, which is enough for these plain ASCII names. The kind
        // is added to the trace because a getter and its putter have the same name.
        std::string name(expected.name, expected.name + std::char_traits<char16_t>::length(expected.name));
        SCOPED_TRACE(name + " kind " + std::to_string(expected.kind));
        EXPECT_EQ(expected.header_slot, expected.slot) << "in Inkwell.h";
        ntsys::ComPtr<ITypeInfo> info;
        ASSERT_EQ(library->GetTypeInfoOfGuid(*expected.iid, info.put()), S_OK);
        // Looked up by name and kind together, since the name alone would match both accessors of
        // a property.
        const FUNCDESC* function = ntsys::testing::function_named(info.get(), expected.name, expected.kind);
        ASSERT_NE(function, nullptr);
        // The type library gives the place in the function table as a byte offset, so the slot is
        // multiplied by the pointer size: with 8-byte pointers slot 7 is at 56.
        EXPECT_EQ(static_cast<size_t>(function->oVft), expected.slot * sizeof(void*))
            << "in the type library";
        EXPECT_EQ(function->memid, expected.id);
    }
}

// Checks what identifies the library to clients, then each of its types in order. The language
// 0x409 is US English.
TEST(InterfaceLayout, TypeLibraryIdentityAndFlags) {
    auto library = inkwell_type_library();
    ASSERT_TRUE(library);
    TLIBATTR* attributes = nullptr;
    ASSERT_EQ(library->GetLibAttr(&attributes), S_OK);
    EXPECT_TRUE(IsEqualGUID(attributes->guid, LIBID_Inkstand));
    EXPECT_EQ(attributes->wMajorVerNum, 1);
    EXPECT_EQ(attributes->wMinorVerNum, 0);
    EXPECT_EQ(attributes->lcid, 0x409u);
    ntsys::Bstr name, help;
    // Index -1 asks for the documentation of the library itself and not of one of its types.
    library->GetDocumentation(-1, name.put(), help.put(), nullptr, nullptr);
    EXPECT_EQ(name.view(), u"Inkstand");
    EXPECT_EQ(help.view(), u"Write NT App Event Logs");

    // What one type must look like; the position in the table below is also its index in the
    // library.
    struct Type {
        const GUID* guid;
        const char16_t* name;
        TYPEKIND kind;
        WORD flags;
        WORD functions;
    };
    const WORD interface_flags = TYPEFLAG_FHIDDEN | TYPEFLAG_FDUAL | TYPEFLAG_FNONEXTENSIBLE |
                                 TYPEFLAG_FOLEAUTOMATION | TYPEFLAG_FDISPATCHABLE;
    // The counts cover the interface's own functions, with getter and putter counted separately:
    // five properties and two methods make 12, three properties and one method make 7. The slots
    // of IUnknown and IDispatch are not included, and a class has no functions of its own.
    const Type types[] = {
        {&IID__AppEventLog, u"_AppEventLog", TKIND_DISPATCH, interface_flags, 12},
        {&CLSID_AppEventLog, u"AppEventLog", TKIND_COCLASS, TYPEFLAG_FCANCREATE, 0},
        {&IID__RegisterEvntSource, u"_RegisterEvntSource", TKIND_DISPATCH, interface_flags, 7},
        {&CLSID_RegisterEvntSource, u"RegisterEvntSource", TKIND_COCLASS, TYPEFLAG_FCANCREATE, 0}};
    // Fatal on purpose, because the loop uses the same index for the library and for the four rows
    // of the table.
    ASSERT_EQ(library->GetTypeInfoCount(), 4u);
    for (UINT index = 0; index < 4; ++index) {
        ntsys::ComPtr<ITypeInfo> info;
        ASSERT_EQ(library->GetTypeInfo(index, info.put()), S_OK);
        TYPEATTR* type = nullptr;
        info->GetTypeAttr(&type);
        ntsys::Bstr type_name;
        // MEMBERID_NIL asks for the name of the type and not of one of its members.
        info->GetDocumentation(MEMBERID_NIL, type_name.put(), nullptr, nullptr, nullptr);
        EXPECT_TRUE(IsEqualGUID(type->guid, *types[index].guid)) << index;
        EXPECT_EQ(type_name.view(), types[index].name);
        EXPECT_EQ(type->typekind, types[index].kind) << index;
        EXPECT_EQ(type->wTypeFlags, types[index].flags) << index;
        EXPECT_EQ(type->cFuncs, types[index].functions) << index;
    }
}

TEST(InterfaceLayout, LibraryCarriesItsVersionData) {
    // RTLD_NOW resolves the library's functions during the load, so an unresolved one fails here
    // with a message and not later at its first call.
    void* library = dlopen(INKWELL_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    auto* version = static_cast<const char*>(dlsym(library, "NtsysVersionResource"));
    ASSERT_NE(version, nullptr);
    // Copies up to the first zero, so the text has to end with one.
    std::string text = version;
    for (const char* line :
         {"FileVersion=1.0.0.9\n", "ProductVersionString=1.00.0009\n",
          "FileDescription=In-proc OLE 2.0 server\n", "InternalName=Inkwell\n",
          "OriginalFilename=Inkwell.dll\n", "Translation=0x0409,0x04B0\n", "OLESelfRegister=\n"})
        EXPECT_NE(text.find(line), std::string::npos) << line;
    // Found by their plain names, so the four functions must be exported without C++ name
    // mangling.
    for (const char* export_name :
         {"DllGetClassObject", "DllCanUnloadNow", "DllRegisterServer", "DllUnregisterServer"})
        EXPECT_NE(dlsym(library, export_name), nullptr) << export_name;
    dlclose(library);
}
