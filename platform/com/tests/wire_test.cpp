// The byte form of values between processes: arrays nest as deep as NTSYS_MAX_ARRAY_NESTING both
// ways, and bytes that nest deeper, or nest variants in variants, are refused before the reader's
// recursion could run out of stack.
#include "com/wire.h"

#include <ntsys/com_ptr.h>

#include <gtest/gtest.h>

#include <string>

using namespace ntsys::com;

namespace {

// A variant holding `depth` arrays of one variant each, the innermost holding 7.
ntsys::Variant nested(int depth) {
    ntsys::Variant value = ntsys::Variant::from_i4(7);
    for (int i = 0; i < depth; ++i) {
        SAFEARRAY* array = SafeArrayCreateVector(VT_VARIANT, 0, 1);
        LONG index = 0;
        SafeArrayPutElement(array, &index, value.get());
        ntsys::Variant outer;
        outer->vt = VT_ARRAY | VT_VARIANT;
        outer->parray = array;
        value = std::move(outer);
    }
    return value;
}

// The bytes of `depth` such arrays, written by hand, so that any depth can be offered to the reader.
std::string nested_bytes(std::size_t depth, std::uint16_t innermost_vt = VT_I4) {
    wire::Writer writer;
    writer.u16(VT_ARRAY | VT_VARIANT);
    for (std::size_t i = 0; i < depth; ++i) {
        writer.u16(1); // dimensions
        writer.u32(1); // elements
        writer.i32(0); // lower bound
        writer.u16(i + 1 < depth ? VT_ARRAY | VT_VARIANT : innermost_vt);
    }
    writer.i32(7);
    return writer.take();
}

bool reads(const std::string& bytes) {
    wire::Reader reader(bytes);
    VARIANT value;
    bool read = reader.variant(value);
    if (read)
        VariantClear(&value);
    return read;
}

} // namespace

TEST(Wire, ArraysNestAsDeepAsTheLimitBothWaysAndNoDeeper) {
    wire::Writer writer;
    ASSERT_EQ(writer.variant(*nested(NTSYS_MAX_ARRAY_NESTING).get()), S_OK);
    EXPECT_EQ(writer.data(), nested_bytes(NTSYS_MAX_ARRAY_NESTING));
    EXPECT_TRUE(reads(writer.data()));
    wire::Writer deeper;
    EXPECT_EQ(deeper.variant(*nested(NTSYS_MAX_ARRAY_NESTING + 1).get()), DISP_E_BADVARTYPE);
    EXPECT_FALSE(reads(nested_bytes(NTSYS_MAX_ARRAY_NESTING + 1)));
    EXPECT_FALSE(reads(nested_bytes(1000000))) << "a peer's bytes do not drive the recursion";
}

TEST(Wire, VariantsDoNotHoldBareVariants) {
    // One array whose element claims to be a variant holding a variant, and so on.
    wire::Writer chain;
    chain.u16(VT_ARRAY | VT_VARIANT);
    chain.u16(1);
    chain.u32(1);
    chain.i32(0);
    for (int i = 0; i < 500000; ++i)
        chain.u16(VT_VARIANT);
    EXPECT_FALSE(reads(chain.data()));
    EXPECT_FALSE(reads(nested_bytes(1, VT_VARIANT)));
}
