/*
 * Tests late-bound calls on the sample object: name lookup, argument conversion, results,
 * by-reference values and error reports. Most go through one helper that turns a name into an
 * identifier and calls Invoke; calls the helper cannot build go to Invoke directly. The object
 * keeps its state between calls, so a property put first can decide a later result.
 */
#include "com/tests/sample_fixture.h"

using ntsys::Bstr;
using ntsys::ComPtr;
using ntsys::Variant;

namespace {

// Calls a member by name with the arguments in their written order.
HRESULT call(IDispatch* object, const char16_t* name, WORD flags, std::vector<Variant> arguments,
             Variant* result = nullptr, EXCEPINFO* exception = nullptr, UINT* argument_error = nullptr) {
    std::u16string text = name;
    LPOLESTR names[] = {text.data()};
    DISPID id = 0;
    if (HRESULT hr = object->GetIDsOfNames(IID_IUnknown, names, 1, 0, &id); FAILED(hr))
        return hr;
    // Invoke expects the last argument first: Scale(2.5, 3) is sent as {3, 2.5}. The elements are
    // plain struct copies that share any string or array with the arguments, so they are not
    // cleared here.
    std::vector<VARIANT> reversed;
    for (auto it = arguments.rbegin(); it != arguments.rend(); ++it)
        reversed.push_back(*it->get());
    // A property put must name its new value DISPID_PROPERTYPUT. The variable sits outside the if
    // because params keeps its address until Invoke returns.
    DISPID put = DISPID_PROPERTYPUT;
    DISPPARAMS params{reversed.data(), nullptr, static_cast<UINT>(reversed.size()), 0};
    if (flags == DISPATCH_PROPERTYPUT) {
        params.rgdispidNamedArgs = &put;
        params.cNamedArgs = 1;
    }
    return object->Invoke(id, IID_IUnknown, 0, flags, &params, result ? result->put() : nullptr, exception,
                          argument_error);
}

std::u16string last_call(IDispatch* object) {
    Variant result;
    EXPECT_EQ(call(object, u"LastCall", DISPATCH_PROPERTYGET, {}, &result), S_OK);
    return std::u16string(result->bstrVal, SysStringLen(result->bstrVal));
}

} // namespace

TEST_F(SampleServer, PropertiesConvertWhatTheyAreGiven) {
    ComPtr<IDispatch> object = create();
    ASSERT_EQ(call(object.get(), u"Number", DISPATCH_PROPERTYPUT, {Variant::from_text(u"7")}), S_OK);
    Variant number;
    ASSERT_EQ(call(object.get(), u"number", DISPATCH_PROPERTYGET, {}, &number), S_OK);
    EXPECT_EQ(number.type(), VT_I4);
    EXPECT_EQ(number->lVal, 7);
    // Starts at 99 so that the 0 expected below can only have been written by Invoke.
    UINT argument_error = 99;
    EXPECT_EQ(call(object.get(), u"Number", DISPATCH_PROPERTYPUT, {Variant::from_text(u"seven")}, nullptr,
                   nullptr, &argument_error),
              DISP_E_TYPEMISMATCH);
    EXPECT_EQ(argument_error, 0u);
    ASSERT_EQ(call(object.get(), u"Text", DISPATCH_PROPERTYPUT, {Variant::from_r8(1.5)}), S_OK);
    Variant text;
    ASSERT_EQ(call(object.get(), u"Text", DISPATCH_PROPERTYGET, {}, &text), S_OK);
    EXPECT_EQ(std::u16string(text->bstrVal, SysStringLen(text->bstrVal)), u"1.5");
}

TEST_F(SampleServer, MethodsReachTheirOwnSlotWithEachKindOfParameter) {
    ComPtr<IDispatch> object = create();
    ASSERT_EQ(call(object.get(), u"Number", DISPATCH_PROPERTYPUT, {Variant::from_i4(4)}), S_OK);
    Variant scaled;
    ASSERT_EQ(
        call(object.get(), u"Scale", DISPATCH_METHOD, {Variant::from_r8(2.5), Variant::from_i4(3)}, &scaled),
        S_OK);
    EXPECT_EQ(last_call(object.get()), u"Scale");
    EXPECT_EQ(scaled.type(), VT_R8);
    // The expected 13.0 matches 4 * 2.5 + 3, which takes in the stored Number and both arguments.
    EXPECT_DOUBLE_EQ(scaled->dblVal, 13.0) << "a double and a short in one call";

    Variant array;
    array->vt = VT_ARRAY | VT_VARIANT;
    array->parray = SafeArrayCreateVector(VT_VARIANT, 0, 3);
    // Three different types in one array; the joined text shows how each is converted.
    // SafeArrayPutElement copies every element, so the array does not depend on parts afterwards.
    Variant parts[3] = {Variant::from_text(u"a"), Variant::from_i4(5), Variant::from_bool(true)};
    for (LONG i = 0; i < 3; ++i)
        SafeArrayPutElement(array->parray, &i, parts[i].get());
    Variant joined;
    ASSERT_EQ(call(object.get(), u"Join", DISPATCH_METHOD, {array}, &joined), S_OK);
    EXPECT_EQ(std::u16string(joined->bstrVal, SysStringLen(joined->bstrVal)), u"a,5,True");

    Variant echoed;
    ASSERT_EQ(call(object.get(), u"Echo", DISPATCH_METHOD, {Variant::from_i4(42)}, &echoed), S_OK);
    EXPECT_EQ(echoed.type(), VT_I4);
    EXPECT_EQ(echoed->lVal, 42);
    Variant negated;
    ASSERT_EQ(call(object.get(), u"Negate", DISPATCH_METHOD, {Variant::from_bool(true)}, &negated), S_OK);
    EXPECT_EQ(negated.type(), VT_BOOL);
    EXPECT_EQ(negated->boolVal, VARIANT_FALSE);
}

TEST_F(SampleServer, ByReferenceArgumentsChangeTheCallersValues) {
    ComPtr<IDispatch> object = create();
    BSTR first = SysAllocString(u"one");
    BSTR second = SysAllocString(u"two");
    Variant a, b;
    // Each variant holds the address of a local string pointer, so the swap must show in first and
    // second themselves. A by-reference variant does not own what it points to, which is why the
    // strings are freed by hand below.
    a->vt = b->vt = VT_BYREF | VT_BSTR;
    a->pbstrVal = &first;
    b->pbstrVal = &second;
    ASSERT_EQ(call(object.get(), u"Swap", DISPATCH_METHOD, {a, b}), S_OK);
    EXPECT_EQ(std::u16string(first), u"two");
    EXPECT_EQ(std::u16string(second), u"one");
    SysFreeString(first);
    SysFreeString(second);
}

TEST_F(SampleServer, RefusedCallsSayWhy) {
    ComPtr<IDispatch> object = create();
    EXCEPINFO exception{};
    EXPECT_EQ(call(object.get(), u"Fail", DISPATCH_METHOD, {}, nullptr, &exception), DISP_E_EXCEPTION);
    // The result of Invoke says only that the member raised an exception; the member's own error
    // code arrives in scode.
    EXPECT_EQ(exception.scode, SAMPLE_E_FAILED);
    EXPECT_EQ(call(object.get(), u"Scale", DISPATCH_METHOD, {Variant::from_r8(1)}), DISP_E_BADPARAMCOUNT);
    EXPECT_EQ(call(object.get(), u"NoSuchMember", DISPATCH_METHOD, {}), DISP_E_UNKNOWNNAME);
    EXPECT_EQ(call(object.get(), u"LastCall", DISPATCH_PROPERTYPUT, {Variant::from_i4(1)}),
              DISP_E_MEMBERNOTFOUND)
        << "a read-only property";
    // The helper adds a named argument only for property puts, so a method call that carries one
    // is built here.
    DISPID named = 0;
    DISPPARAMS params{nullptr, &named, 0, 1};
    EXPECT_EQ(object->Invoke(8, IID_IUnknown, 0, DISPATCH_METHOD, &params, nullptr, nullptr, nullptr),
              DISP_E_NONAMEDARGS);
    // The helper could not send an unknown identifier, since its name lookup would fail first.
    // Passing null parameters also requires the member to be refused before they are read.
    EXPECT_EQ(object->Invoke(1234, IID_IUnknown, 0, DISPATCH_METHOD, nullptr, nullptr, nullptr, nullptr),
              DISP_E_MEMBERNOTFOUND);
}

TEST_F(SampleServer, EarlyAndLateBindingMeetTheSameObject) {
    ComPtr<IDispatch> object = create();
    ComPtr<_Sample> sample;
    ASSERT_EQ(object.query(IID__Sample, sample), S_OK);
    // Written through the typed interface and read back through Invoke, the 9 shows that both ways
    // reach the same stored value.
    ASSERT_EQ(sample->put_Number(9), S_OK);
    Variant number;
    ASSERT_EQ(call(object.get(), u"Number", DISPATCH_PROPERTYGET, {}, &number), S_OK);
    EXPECT_EQ(number->lVal, 9);
    UINT count = 0;
    ASSERT_EQ(object->GetTypeInfoCount(&count), S_OK);
    EXPECT_EQ(count, 1u);
}
