#include "testing/case_names.h"
#include <ntsys/com_ptr.h>

#include <gtest/gtest.h>

#include <cmath>

using ntsys::Variant;

TEST(Variant, CopyOfTextAndArrayIsDeep) {
    Variant text = Variant::from_text(u"Pendulum2");
    Variant copy;
    ASSERT_EQ(VariantCopy(copy.get(), text.get()), S_OK);
    EXPECT_NE(copy->bstrVal, text->bstrVal);
    EXPECT_EQ(std::u16string(copy->bstrVal, SysStringLen(copy->bstrVal)), u"Pendulum2");

    Variant array;
    array->vt = VT_ARRAY | VT_VARIANT;
    array->parray = SafeArrayCreateVector(VT_VARIANT, 0, 2);
    // With lower bound 0 and two elements, index 1 is the last one; element 0 stays VT_EMPTY.
    LONG index = 1;
    ASSERT_EQ(SafeArrayPutElement(array->parray, &index, text.get()), S_OK);
    Variant array_copy = array;
    ASSERT_NE(array_copy->parray, array->parray);
    Variant element;
    ASSERT_EQ(SafeArrayGetElement(array_copy->parray, &index, element.get()), S_OK);
    EXPECT_EQ(element.type(), VT_BSTR);
    EXPECT_NE(element->bstrVal, text->bstrVal) << "the element text is copied, not shared";

    // Clearing the source destroys its array and the text in it, so the fetch below can succeed
    // only from storage the copy owns.
    EXPECT_EQ(VariantClear(array.get()), S_OK);
    EXPECT_EQ(array.type(), VT_EMPTY);
    EXPECT_EQ(SafeArrayGetElement(array_copy->parray, &index, element.put()), S_OK) << "the copy outlives it";
}

TEST(Variant, CopyIndTakesTheValueReferredTo) {
    BSTR text = SysAllocString(u"by reference");
    Variant reference;
    reference->vt = VT_BYREF | VT_BSTR;
    // The variant holds the address of the local pointer, not the string, so the test still owns
    // the string and frees it itself.
    reference->pbstrVal = &text;
    Variant value;
    ASSERT_EQ(VariantCopyInd(value.get(), reference.get()), S_OK);
    EXPECT_EQ(value.type(), VT_BSTR);
    EXPECT_NE(value->bstrVal, text);
    reference.put(); // Clearing a reference frees nothing.
    EXPECT_EQ(SysStringLen(text), 12u);
    SysFreeString(text);
}

struct Conversion {
    Variant from;
    VARTYPE to;
    HRESULT expected;
    const char16_t* as_text; // The converted value as text, when it converted.
};

class ChangeType : public ::testing::TestWithParam<Conversion> {};

TEST_P(ChangeType, ConvertsOrRefuses) {
    const Conversion& c = GetParam();
    Variant result;
    // Runs before the early return, so refusals are checked for their exact error code.
    ASSERT_EQ(VariantChangeType(result.get(), c.from.get(), VARIANT_ALPHABOOL, c.to), c.expected);
    // Rows that expect a failure have a null as_text, which must not reach the string comparison
    // below.
    if (FAILED(c.expected))
        return;
    EXPECT_EQ(result.type(), c.to);
    Variant text;
    ASSERT_EQ(VariantChangeType(text.get(), result.get(), VARIANT_ALPHABOOL, VT_BSTR), S_OK);
    EXPECT_EQ(std::u16string(text->bstrVal, SysStringLen(text->bstrVal)), c.as_text);
}

INSTANTIATE_TEST_SUITE_P(
    Values, ChangeType,
    ::testing::Values(Conversion{Variant::from_text(u" 42 "), VT_I4, S_OK, u"42"},
                      Conversion{Variant::from_text(u"4x"), VT_I4, DISP_E_TYPEMISMATCH, nullptr},
                      Conversion{Variant::from_text(u"True"), VT_BOOL, S_OK, u"True"},
                      Conversion{Variant::from_text(u"0"), VT_BOOL, S_OK, u"False"},
                      Conversion{Variant::from_r8(2.5), VT_I4, S_OK, u"2"},
                      Conversion{Variant::from_r8(3.5), VT_I2, S_OK, u"4"},
                      Conversion{Variant::from_i4(40000), VT_I2, DISP_E_OVERFLOW, nullptr},
                      Conversion{Variant::from_r8(3e9), VT_I4, DISP_E_OVERFLOW, nullptr},
                      Conversion{Variant::from_bool(true), VT_I4, S_OK, u"-1"},
                      Conversion{Variant::from_i4(7), VT_R8, S_OK, u"7"},
                      Conversion{Variant::from_r8(0.1), VT_BSTR, S_OK, u"0.1"},
                      Conversion{Variant(), VT_BSTR, S_OK, u""}, Conversion{Variant(), VT_I4, S_OK, u"0"},
                      Conversion{Variant::from_text(u"x"), VT_DISPATCH, DISP_E_TYPEMISMATCH, nullptr}),
    [](const auto& info) {
        return ntsys::testing::case_name(info.index, "to type " + std::to_string(info.param.to));
    });

TEST(ChangeType, ArrayOfVariantsBecomesArrayOfTexts) {
    Variant array;
    array->vt = VT_ARRAY | VT_VARIANT;
    // Lower bound 3 with two elements makes 3 and 4 the valid indexes; a conversion that rebuilt
    // the array from 0 would fail the bound check.
    array->parray = SafeArrayCreateVector(VT_VARIANT, 3, 2);
    LONG index = 3;
    Variant number = Variant::from_i4(5), flag = Variant::from_bool(false);
    SafeArrayPutElement(array->parray, &index, number.get());
    index = 4;
    SafeArrayPutElement(array->parray, &index, flag.get());
    Variant texts;
    ASSERT_EQ(VariantChangeType(texts.get(), array.get(), 0, VT_ARRAY | VT_BSTR), S_OK);
    LONG lower = 0;
    SafeArrayGetLBound(texts->parray, 1, &lower);
    EXPECT_EQ(lower, 3) << "the bounds are kept";
    ntsys::Bstr first, second;
    index = 3;
    SafeArrayGetElement(texts->parray, &index, first.put());
    index = 4;
    SafeArrayGetElement(texts->parray, &index, second.put());
    EXPECT_EQ(first.view(), u"5");
    // The flags argument was 0, so false becomes "0"; with VARIANT_ALPHABOOL, as in the table
    // above, it would be "False".
    EXPECT_EQ(second.view(), u"0");
}

namespace {

// An object that only counts its references.
struct Counted final : IUnknown {
    HRESULT QueryInterface(REFIID riid, void** out) override {
        if (riid != IID_IUnknown)
            return E_NOINTERFACE;
        *out = this;
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return ++references; }
    ULONG Release() override { return --references; }
    // Starts at 1 for the test's own reference. Release never deletes, since the object lives on
    // the stack.
    ULONG references = 1;
};

} // namespace

TEST(Variant, ObjectReferencesAreCountedThroughCopiesAndArrays) {
    Counted object;
    {
        Variant held;
        held->vt = VT_UNKNOWN;
        held->punkVal = &object;
        // Assigning punkVal directly takes no reference, so this adds the one that held gives back
        // when it is destroyed: 1 becomes 2, and the copy makes it 3.
        object.AddRef();
        Variant copy = held;
        EXPECT_EQ(object.references, 3u);
        SAFEARRAY* array = SafeArrayCreateVector(VT_UNKNOWN, 0, 1);
        LONG index = 0;
        // For VT_UNKNOWN the interface pointer itself is passed, not its address.
        ASSERT_EQ(SafeArrayPutElement(array, &index, &object), S_OK);
        EXPECT_EQ(object.references, 4u);
        IUnknown* fetched = nullptr;
        ASSERT_EQ(SafeArrayGetElement(array, &index, &fetched), S_OK);
        EXPECT_EQ(object.references, 5u);
        fetched->Release();
        // Destroying the array releases its element: 5 falls to 4 with fetched, then to 3 here.
        SafeArrayDestroy(array);
        EXPECT_EQ(object.references, 3u);
    }
    EXPECT_EQ(object.references, 1u) << "every variant released its reference";
}
