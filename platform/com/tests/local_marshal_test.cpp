// Values crossing to a server program and back: each variant type by value and by reference.
#include "com/tests/local_fixture.h"

#include <ntsys/text.h>

#include <functional>

namespace {

// Declared ahead because the two functions call each other: a variant may hold an array, whose
// elements may be variants again.
std::string describe(const VARIANT& value);

// The element is given by the address of its storage, so a text arrives as a pointer to a BSTR. An
// unhandled type gives "?", which would make two such values look alike, so a new type in the
// cases needs a branch here.
std::string describe_element(VARTYPE vt, const void* element) {
    switch (vt) {
    case VT_I2:
        return std::to_string(*static_cast<const SHORT*>(element));
    case VT_I4:
        return std::to_string(*static_cast<const LONG*>(element));
    case VT_R8:
        return std::to_string(*static_cast<const double*>(element));
    case VT_BOOL:
        return *static_cast<const VARIANT_BOOL*>(element) ? "true" : "false";
    case VT_BSTR: {
        BSTR text = *static_cast<const BSTR*>(element);
        // The stored length is used rather than the first zero, so characters after an embedded
        // zero would show in a comparison. A null BSTR reads the same as an empty one.
        return "'" + ntsys::to_utf8(text ? std::u16string_view(text, SysStringLen(text)) : u"") + "'";
    }
    case VT_VARIANT:
        return describe(*static_cast<const VARIANT*>(element));
    default:
        return "?";
    }
}

// A text for a value made without the marshalling code, so that a fault there cannot hide itself.
std::string describe(const VARIANT& value) {
    // The mask drops the array and by-reference bits, so an array of VT_I4 and a single VT_I4 both
    // start with "3" and the bracket tells them apart.
    VARTYPE vt = value.vt & VT_TYPEMASK;
    std::string type = std::to_string(vt);
    if (!(value.vt & VT_ARRAY)) {
        // These two types carry no value, so whatever lies in the union must not be read.
        if (vt == VT_EMPTY || vt == VT_NULL)
            return type + ":";
        return type + ":" + describe_element(vt, &value.lVal);
    }
    SAFEARRAY* array = value.parray;
    std::string text = type + "[";
    // The bounds go into the text so that a lost lower bound is noticed even when the elements
    // agree. Dimensions count from 1 here. Three LONGs from index 5 holding -1, 0, 1 read
    // "3[5..7;-1,0,1,]", and an empty array from 0 reads "3[0..-1;]".
    for (UINT d = 1; d <= SafeArrayGetDim(array); ++d) {
        LONG lower = 0, upper = 0;
        SafeArrayGetLBound(array, d, &lower);
        SafeArrayGetUBound(array, d, &upper);
        text += std::to_string(lower) + ".." + std::to_string(upper) + ";";
    }
    ULONG count = 1;
    for (USHORT d = 0; d < array->cDims; ++d)
        count *= array->rgsabound[d].cElements;
    for (ULONG i = 0; i < count; ++i)
        text += describe_element(vt, static_cast<const char*>(array->pvData) + i * array->cbElements) + ",";
    return text + "]";
}

ntsys::Variant with_vt(VARTYPE vt) {
    ntsys::Variant result;
    result->vt = vt;
    return result;
}

// An array of the type whose elements the function fills, by index.
ntsys::Variant array_of(VARTYPE vt, std::vector<SAFEARRAYBOUND> bounds,
                        const std::function<void(void*, ULONG)>& fill) {
    ntsys::Variant result;
    result->vt = VT_ARRAY | vt;
    // SafeArrayCreate zeroes the elements, so the fill function may write straight into them
    // without clearing anything first.
    result->parray = SafeArrayCreate(vt, static_cast<UINT>(bounds.size()), bounds.data());
    ULONG count = 1;
    for (const auto& bound : bounds)
        count *= bound.cElements;
    // The index is the position in memory, starting at 0 whatever the lower bounds are. Texts
    // stored by the fill function belong to the array afterwards.
    for (ULONG i = 0; i < count; ++i)
        fill(static_cast<char*>(result->parray->pvData) + i * result->parray->cbElements, i);
    return result;
}

// One round trip: the value must come back from Echo the same and must equal the second one after
// Change.
struct MarshalCase {
    const char* name;
    ntsys::Variant value;   // What goes to the server.
    ntsys::Variant changed; // What Change leaves in it.
};

std::vector<MarshalCase> marshal_cases() {
    // Gives "a" and "b" with the suffix added, so an empty suffix makes the input and "!" the
    // expected result.
    auto texts = [](const char16_t* suffix) {
        return array_of(VT_BSTR, {{2, 0}}, [suffix](void* element, ULONG i) {
            *static_cast<BSTR*>(element) =
                ntsys::Bstr(std::u16string(i == 0 ? u"a" : u"b") + suffix).release();
        });
    };
    // Three elements of different types, indexed from 1 to 3, so each must carry its own type
    // across. The expected form turns 41 into 42, "x" into "x!" and true into false.
    auto mixed = [](bool changed) {
        return array_of(VT_VARIANT, {{3, 1}}, [changed](void* element, ULONG i) {
            auto* value = static_cast<VARIANT*>(element);
            if (i == 0) {
                value->vt = VT_I4;
                value->lVal = changed ? 42 : 41;
            } else if (i == 1) {
                value->vt = VT_BSTR;
                value->bstrVal = ntsys::Bstr(changed ? u"x!" : u"x").release();
            } else {
                value->vt = VT_BOOL;
                value->boolVal = changed ? VARIANT_FALSE : VARIANT_TRUE;
            }
        });
    };
    // Two by three elements with lower bounds 0 and -1, so a mix-up of dimensions or a dropped
    // negative bound shows. The values run 0, 10, up to 50, and with 1 added 1, 11, up to 51.
    auto grid = [](SHORT add) {
        return array_of(VT_I2, {{2, 0}, {3, -1}}, [add](void* element, ULONG i) {
            *static_cast<SHORT*>(element) = static_cast<SHORT>(i * 10 + add);
        });
    };
    std::vector<MarshalCase> cases;
    cases.push_back({"empty", with_vt(VT_EMPTY), with_vt(VT_EMPTY)});
    cases.push_back({"null", with_vt(VT_NULL), with_vt(VT_NULL)});
    cases.push_back({"i2", from_i2(-300), from_i2(-299)});
    // The input is one below the largest LONG, so the change reaches the limit without
    // overflowing.
    cases.push_back({"i4", ntsys::Variant::from_i4(0x7FFFFFFE), ntsys::Variant::from_i4(0x7FFFFFFF)});
    cases.push_back({"r8", ntsys::Variant::from_r8(-1.25), ntsys::Variant::from_r8(-2.5)});
    cases.push_back({"bool", ntsys::Variant::from_bool(true), ntsys::Variant::from_bool(false)});
    // The two letters outside ASCII show that whole 16-bit characters survive the crossing.
    cases.push_back({"bstr", ntsys::Variant::from_text(u"h\u00e9llo \u4e16"),
                     ntsys::Variant::from_text(u"h\u00e9llo \u4e16!")});
    cases.push_back({"empty bstr", ntsys::Variant::from_text(u""), ntsys::Variant::from_text(u"!")});
    // The elements go from -1, 0, 1 to 0, 1, 2, and the lower bound of 5 must stay.
    cases.push_back(
        {"i4 array",
         array_of(VT_I4, {{3, 5}}, [](void* e, ULONG i) { *static_cast<LONG*>(e) = LONG(i) - 1; }),
         array_of(VT_I4, {{3, 5}}, [](void* e, ULONG i) { *static_cast<LONG*>(e) = LONG(i); })});
    // Doubling 0.5 and 1.5 gives 1.0 and 3.0, which is what 1.0 + 2 * i yields.
    cases.push_back(
        {"r8 array", array_of(VT_R8, {{2, 0}}, [](void* e, ULONG i) { *static_cast<double*>(e) = 0.5 + i; }),
         array_of(VT_R8, {{2, 0}}, [](void* e, ULONG i) { *static_cast<double*>(e) = 1.0 + 2 * i; })});
    cases.push_back({"bool array",
                     array_of(VT_BOOL, {{2, 0}},
                              [](void* e, ULONG i) {
                                  *static_cast<VARIANT_BOOL*>(e) = i ? VARIANT_TRUE : VARIANT_FALSE;
                              }),
                     array_of(VT_BOOL, {{2, 0}}, [](void* e, ULONG i) {
                         *static_cast<VARIANT_BOOL*>(e) = i ? VARIANT_FALSE : VARIANT_TRUE;
                     })});
    cases.push_back({"bstr array", texts(u""), texts(u"!")});
    cases.push_back({"variant array", mixed(false), mixed(true)});
    cases.push_back({"two-dimensional i2 array", grid(0), grid(1)});
    // With no elements there is nothing to change, but the type and the bounds must still arrive.
    cases.push_back({"empty i4 array", array_of(VT_I4, {{0, 0}}, [](void*, ULONG) {}),
                     array_of(VT_I4, {{0, 0}}, [](void*, ULONG) {})});
    return cases;
}

} // namespace

TEST_F(LocalServer, EachVariantTypeCrossesByValueAndByReference) {
    auto object = create();
    ASSERT_TRUE(object);
    for (MarshalCase& item : marshal_cases()) {
        SCOPED_TRACE(item.name);
        ntsys::Variant echoed;
        // The argument is a plain copy of the VARIANT structure, so its text or array still
        // belongs to the case and is not freed here.
        ASSERT_EQ(call(object.get(), u"Echo", {*item.value.get()}, echoed.get()), S_OK);
        EXPECT_EQ(describe(*echoed.get()), describe(*item.value.get()));

        // Change writes through the reference, so it works on a copy of the value. The copy stays
        // the owner of whatever the server's answer puts in it.
        ntsys::Variant held = item.value;
        VARIANT reference;
        reference.vt = VT_BYREF | VT_VARIANT;
        reference.pvarVal = held.get();
        ASSERT_EQ(call(object.get(), u"Change", {reference}, nullptr), S_OK);
        EXPECT_EQ(describe(*held.get()), describe(*item.changed.get()));
    }
}
