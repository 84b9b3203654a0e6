#include <ntsys/com_ptr.h>

#include <gtest/gtest.h>

namespace {

// Destroys the array at the end of a test.
struct ArrayOwner {
    SAFEARRAY* array;
    ~ArrayOwner() { EXPECT_EQ(SafeArrayDestroy(array), S_OK); }
};

std::u16string text_at(SAFEARRAY* array, LONG index) {
    ntsys::Bstr text;
    EXPECT_EQ(SafeArrayGetElement(array, &index, text.put()), S_OK);
    return text.str();
}

} // namespace

TEST(SafeArray, KeepsAnyLowerBoundAndRefusesIndexesOutsideIt) {
    ArrayOwner owner{SafeArrayCreateVector(VT_BSTR, -2, 3)};
    SAFEARRAY* array = owner.array;
    LONG lower = 0, upper = 0;
    ASSERT_EQ(SafeArrayGetLBound(array, 1, &lower), S_OK);
    ASSERT_EQ(SafeArrayGetUBound(array, 1, &upper), S_OK);
    EXPECT_EQ(lower, -2);
    EXPECT_EQ(upper, 0);
    ntsys::Bstr first(u"first"), last(u"last");
    LONG index = -2;
    EXPECT_EQ(SafeArrayPutElement(array, &index, first.get()), S_OK);
    index = 0;
    EXPECT_EQ(SafeArrayPutElement(array, &index, last.get()), S_OK);
    EXPECT_EQ(text_at(array, -2), u"first");
    EXPECT_EQ(text_at(array, 0), u"last");
    EXPECT_EQ(text_at(array, -1), u"") << "an element never set is a null text";
    for (LONG outside : {-3, 1}) {
        ntsys::Bstr text;
        void* element = nullptr;
        EXPECT_EQ(SafeArrayGetElement(array, &outside, text.put()), DISP_E_BADINDEX) << outside;
        EXPECT_EQ(SafeArrayPutElement(array, &outside, first.get()), DISP_E_BADINDEX) << outside;
        EXPECT_EQ(SafeArrayPtrOfIndex(array, &outside, &element), DISP_E_BADINDEX) << outside;
    }
}

TEST(SafeArray, TwoDimensionsLeftmostFastest) {
    SAFEARRAYBOUND bounds[2] = {{3, 1}, {2, 10}};
    ArrayOwner owner{SafeArrayCreate(VT_I4, 2, bounds)};
    SAFEARRAY* array = owner.array;
    ASSERT_EQ(SafeArrayGetDim(array), 2u);
    LONG bound = 0;
    EXPECT_EQ(SafeArrayGetLBound(array, 2, &bound), S_OK);
    EXPECT_EQ(bound, 10);
    EXPECT_EQ(SafeArrayGetUBound(array, 1, &bound), S_OK);
    EXPECT_EQ(bound, 3);
    EXPECT_EQ(SafeArrayGetLBound(array, 3, &bound), DISP_E_BADINDEX);
    EXPECT_EQ(SafeArrayGetLBound(array, 0, &bound), DISP_E_BADINDEX);
    for (LONG i = 1; i <= 3; ++i) {
        for (LONG j = 10; j <= 11; ++j) {
            LONG indices[2] = {i, j};
            LONG value = i * 100 + j;
            ASSERT_EQ(SafeArrayPutElement(array, indices, &value), S_OK);
        }
    }
    void* data = nullptr;
    ASSERT_EQ(SafeArrayAccessData(array, &data), S_OK);
    const LONG* values = static_cast<const LONG*>(data);
    EXPECT_EQ(values[0], 110);
    EXPECT_EQ(values[1], 210) << "the leftmost index varies fastest";
    EXPECT_EQ(values[3], 111);
    EXPECT_EQ(SafeArrayDestroy(array), DISP_E_ARRAYISLOCKED) << "accessed data keeps the array alive";
    EXPECT_EQ(SafeArrayUnaccessData(array), S_OK);
    LONG outside[2] = {2, 12};
    LONG value = 0;
    EXPECT_EQ(SafeArrayGetElement(array, outside, &value), DISP_E_BADINDEX);
}

TEST(SafeArray, WithoutStorageHasNoElements) {
    ArrayOwner no_dimensions{SafeArrayCreate(VT_BSTR, 0, nullptr)};
    ASSERT_NE(no_dimensions.array, nullptr);
    EXPECT_EQ(SafeArrayGetDim(no_dimensions.array), 0u);
    LONG bound = 0, index = 0;
    EXPECT_EQ(SafeArrayGetLBound(no_dimensions.array, 1, &bound), DISP_E_BADINDEX);
    ntsys::Bstr text;
    EXPECT_EQ(SafeArrayGetElement(no_dimensions.array, &index, text.put()), DISP_E_BADINDEX);
    SAFEARRAY* copy = nullptr;
    ASSERT_EQ(SafeArrayCopy(no_dimensions.array, &copy), S_OK);
    EXPECT_EQ(copy->pvData, nullptr);
    EXPECT_EQ(SafeArrayDestroy(copy), S_OK);

    ArrayOwner empty{SafeArrayCreateVector(VT_VARIANT, 0, 0)};
    LONG upper = 0;
    EXPECT_EQ(SafeArrayGetUBound(empty.array, 1, &upper), S_OK);
    EXPECT_EQ(upper, -1) << "no elements: the upper bound is one below the lower";
    void* data = &bound;
    EXPECT_EQ(SafeArrayAccessData(empty.array, &data), S_OK);
    EXPECT_EQ(data, nullptr);
    SafeArrayUnaccessData(empty.array);
}

TEST(SafeArray, CopyOwnsItsTexts) {
    ArrayOwner original{SafeArrayCreateVector(VT_BSTR, 1, 2)};
    ntsys::Bstr a(u"a"), b(u"b");
    LONG index = 1;
    SafeArrayPutElement(original.array, &index, a.get());
    SAFEARRAY* copied = nullptr;
    ASSERT_EQ(SafeArrayCopy(original.array, &copied), S_OK);
    ArrayOwner copy{copied};
    SafeArrayPutElement(original.array, &index, b.get());
    EXPECT_EQ(text_at(copy.array, 1), u"a") << "changing the original leaves the copy alone";
    EXPECT_EQ(text_at(original.array, 1), u"b");
    LONG lower = 0;
    SafeArrayGetLBound(copy.array, 1, &lower);
    EXPECT_EQ(lower, 1);
}
