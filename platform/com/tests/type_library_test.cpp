#include "com/tests/sample/sample.h"
#include "testing/case_names.h"
#include "testing/type_info_lookup.h"

#include <ntsys/com_ptr.h>
#include <ntsys/com_server.h>

#include <gtest/gtest.h>

using ntsys::Bstr;
using ntsys::ComPtr;

namespace {

ComPtr<ITypeLib> load_sample() {
    ComPtr<ITypeLib> library;
    EXPECT_EQ(LoadTypeLib(u"" SAMPLE_TYPE_LIBRARY, library.put()), S_OK);
    return library;
}

} // namespace

TEST(TypeLibrary, DescribesLibraryInterfaceAndClass) {
    ComPtr<ITypeLib> library = load_sample();
    ASSERT_TRUE(library);
    TLIBATTR* attributes = nullptr;
    ASSERT_EQ(library->GetLibAttr(&attributes), S_OK);
    EXPECT_TRUE(IsEqualGUID(attributes->guid, LIBID_SampleLib));
    EXPECT_EQ(attributes->lcid, 0x409u);
    Bstr name, help;
    library->GetDocumentation(-1, name.put(), help.put(), nullptr, nullptr);
    EXPECT_EQ(name.view(), u"SampleLib");
    EXPECT_EQ(help.view(), u"Test objects of the COM runtime");
    ASSERT_EQ(library->GetTypeInfoCount(), 2u);

    ComPtr<ITypeInfo> sample_class;
    ASSERT_EQ(library->GetTypeInfoOfGuid(CLSID_Sample, sample_class.put()), S_OK);
    HREFTYPE reference = 0;
    ASSERT_EQ(sample_class->GetRefTypeOfImplType(0, &reference), S_OK);
    ComPtr<ITypeInfo> interface_info;
    ASSERT_EQ(sample_class->GetRefTypeInfo(reference, interface_info.put()), S_OK);
    TYPEATTR* type = nullptr;
    interface_info->GetTypeAttr(&type);
    EXPECT_TRUE(IsEqualGUID(type->guid, IID__Sample)) << "the class's default interface";
    EXPECT_EQ(type->typekind, TKIND_DISPATCH);
    EXPECT_EQ(type->wTypeFlags & TYPEFLAG_FDUAL, TYPEFLAG_FDUAL);
    EXPECT_EQ(type->cFuncs, 11);
}

// Every dual interface derives from IDispatch, and IDispatch from IUnknown, which derives from nothing.
TEST(TypeLibrary, DualInterfacesDeriveFromIDispatchAndItFromIUnknown) {
    ComPtr<ITypeInfo> info;
    ASSERT_EQ(load_sample()->GetTypeInfoOfGuid(IID__Sample, info.put()), S_OK);
    struct Expected {
        IID guid;
        const char16_t* name;
        TYPEKIND kind;
        int slots;
    };
    const Expected chain[] = {{IID__Sample, u"_Sample", TKIND_DISPATCH, 7 + 11},
                              {IID_IDispatch, u"IDispatch", TKIND_INTERFACE, 7},
                              {IID_IUnknown, u"IUnknown", TKIND_INTERFACE, 3}};
    for (const Expected& expected : chain) {
        ASSERT_TRUE(info);
        TYPEATTR* type = nullptr;
        ASSERT_EQ(info->GetTypeAttr(&type), S_OK);
        Bstr name;
        info->GetDocumentation(MEMBERID_NIL, name.put(), nullptr, nullptr, nullptr);
        SCOPED_TRACE(std::string(name.view().begin(), name.view().end()));
        EXPECT_TRUE(IsEqualGUID(type->guid, expected.guid));
        EXPECT_EQ(name.view(), expected.name);
        EXPECT_EQ(type->typekind, expected.kind);
        EXPECT_EQ(type->cbSizeVft, expected.slots * sizeof(void*));
        HREFTYPE reference = 0;
        INT_PTR flags = -1;
        if (IsEqualGUID(expected.guid, IID_IUnknown)) {
            EXPECT_EQ(type->cImplTypes, 0);
            EXPECT_EQ(info->GetRefTypeOfImplType(0, &reference), TYPE_E_ELEMENTNOTFOUND);
            break;
        }
        ASSERT_EQ(type->cImplTypes, 1);
        EXPECT_EQ(info->GetRefTypeOfImplType(1, &reference), TYPE_E_ELEMENTNOTFOUND);
        ASSERT_EQ(info->GetImplTypeFlags(0, &flags), S_OK);
        EXPECT_EQ(flags, 0);
        ASSERT_EQ(info->GetRefTypeOfImplType(0, &reference), S_OK);
        ComPtr<ITypeInfo> base;
        ASSERT_EQ(info->GetRefTypeInfo(reference, base.put()), S_OK);
        info = std::move(base);
    }
}

TEST(TypeLibrary, FunctionDescriptionsCarrySlotsAndParameterTypes) {
    ComPtr<ITypeInfo> info;
    ASSERT_EQ(load_sample()->GetTypeInfoOfGuid(IID__Sample, info.put()), S_OK);
    const FUNCDESC* join = ntsys::testing::function_named(info.get(), u"Join", INVOKE_FUNC);
    ASSERT_NE(join, nullptr);
    EXPECT_EQ(join->oVft, 13 * static_cast<SHORT>(sizeof(void*)));
    ASSERT_EQ(join->cParams, 2);
    const TYPEDESC& parts = join->lprgelemdescParam[0].tdesc;
    ASSERT_EQ(parts.vt, VT_PTR);
    ASSERT_EQ(parts.lptdesc->vt, VT_SAFEARRAY);
    EXPECT_EQ(parts.lptdesc->lptdesc->vt, VT_BSTR);
    EXPECT_EQ(join->lprgelemdescParam[1].paramdesc.wParamFlags, PARAMFLAG_FOUT | PARAMFLAG_FRETVAL);
    const FUNCDESC* put = ntsys::testing::function_named(info.get(), u"Number", INVOKE_PROPERTYPUT);
    ASSERT_NE(put, nullptr);
    EXPECT_EQ(put->oVft, 8 * static_cast<SHORT>(sizeof(void*)));
}

TEST(TypeLibrary, NamesToDispidsIgnoringCase) {
    ComPtr<ITypeInfo> info;
    ASSERT_EQ(load_sample()->GetTypeInfoOfGuid(IID__Sample, info.put()), S_OK);
    std::u16string member = u"sCALE", first = u"FACTOR", unknown = u"nothing";
    LPOLESTR names[] = {member.data(), first.data(), unknown.data()};
    DISPID ids[3] = {};
    EXPECT_EQ(DispGetIDsOfNames(info.get(), names, 3, ids), DISP_E_UNKNOWNNAME) << "one parameter is unknown";
    EXPECT_EQ(ids[0], 3);
    EXPECT_EQ(ids[1], 0);
    EXPECT_EQ(ids[2], DISPID_UNKNOWN);
    LPOLESTR missing[] = {unknown.data()};
    EXPECT_EQ(DispGetIDsOfNames(info.get(), missing, 1, ids), DISP_E_UNKNOWNNAME);
}

class BadDescription : public ::testing::TestWithParam<const char*> {};

TEST_P(BadDescription, IsRefused) {
    ComPtr<ITypeLib> library;
    EXPECT_EQ(ntsys::load_type_library_text(GetParam(), library.put()), TYPE_E_CANTLOADLIBRARY);
    EXPECT_FALSE(library);
}

#define LIBRARY_LINE "library L {5A3C0001-0000-4000-8000-00000000C0DE} 1.0 0x409\n"
#define INTERFACE_LINE "interface I {5A3C0002-0000-4000-8000-00000000C0DE} dual\n"
INSTANTIATE_TEST_SUITE_P(
    Texts, BadDescription,
    ::testing::Values("", INTERFACE_LINE "end\n",
                      LIBRARY_LINE INTERFACE_LINE "method 8 1 M\nend\n",                // slot 7 skipped
                      LIBRARY_LINE INTERFACE_LINE "method 7 1 M\nmethod 7 2 N\nend\n",  // slot twice
                      LIBRARY_LINE INTERFACE_LINE "propput 7 1 P a:i4 b:i4\nend\n",     // put of two values
                      LIBRARY_LINE INTERFACE_LINE "propget 7 1 P\nend\n",               // get without result
                      LIBRARY_LINE INTERFACE_LINE "method 7 1 M a:text\nend\n",         // unknown type
                      LIBRARY_LINE INTERFACE_LINE "method 7 1 M\n",                     // no end
                      LIBRARY_LINE "interface I {5A3C0002-0000-4000-8000} dual\nend\n", // bad GUID
                      LIBRARY_LINE "helpstring \"open\n",                               // open text
                      LIBRARY_LINE "coclass C {5A3C0003-0000-4000-8000-00000000C0DE} Missing\n"),
    ntsys::testing::PrintedName());
