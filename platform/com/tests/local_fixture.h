// A fresh instance with the test server program registered, COM initialised, and helpers for
// clients in other processes.
#pragma once

#include "com/tests/local/marshal.h"
#include "testing/started_programs.h"
#include "testing/test_instance.h"

#include <ntsys/com_ptr.h>
#include <ntsys/registry.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

// Builds the 16-bit value by setting the type and the matching member by hand.
inline ntsys::Variant from_i2(SHORT value) {
    ntsys::Variant result;
    result->vt = VT_I2;
    result->iVal = value;
    return result;
}

// Each test gets its own instance. As a member, it exists before SetUp runs and lasts until after
// TearDown, so both the registration and the COM calls fall within its life.
class LocalServer : public ::testing::Test {
  protected:
    // The program must register itself first, because creation by CLSID finds the server through
    // the registry.
    void SetUp() override {
        auto registered = ntsys::testing::run_program(MARSHAL_SERVER, {"/RegServer"});
        ASSERT_EQ(registered.exit_code, 0) << registered.errors;
        ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
    }
    void TearDown() override { CoUninitialize(); }

    // A failure is recorded without stopping the test and leaves the pointer null, so callers
    // assert on the result before using it.
    ntsys::ComPtr<IDispatch> create() {
        ntsys::ComPtr<IDispatch> object;
        EXPECT_EQ(
            CoCreateInstance(CLSID_Marshal, nullptr, CLSCTX_LOCAL_SERVER, IID_IDispatch, object.put_void()),
            S_OK);
        return object;
    }

    // Calls a member by name with the arguments last first; gives the HRESULT.
    HRESULT call(IDispatch* object, const char16_t* name, std::vector<VARIANT> reversed, VARIANT* result,
                 EXCEPINFO* exception = nullptr, WORD flags = DISPATCH_METHOD) {
        DISPID id = 0;
        LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
        // A failed name lookup is returned as it is, so an unknown member shows up as
        // DISP_E_UNKNOWNNAME and Invoke is not reached.
        if (HRESULT hr = object->GetIDsOfNames(GUID_NULL, names, 1, 0, &id); FAILED(hr))
            return hr;
        // The parameters point into the vector, which lives until Invoke returns. No named
        // arguments are passed.
        DISPPARAMS params{reversed.data(), nullptr, static_cast<UINT>(reversed.size()), 0};
        return object->Invoke(id, GUID_NULL, 0, flags, &params, result, exception, nullptr);
    }

    LONG server_process(IDispatch* object) {
        ntsys::Variant pid;
        EXPECT_EQ(call(object, u"ProcessId", {}, pid.get(), nullptr, DISPATCH_PROPERTYGET), S_OK);
        return pid->lVal;
    }

    std::vector<ntsys::testing::StartedProgram> servers() {
        return ntsys::testing::running_programs_of("com_marshal_server", m_instance.root());
    }
    // A server ends in its own time after its last client has gone, so this polls for up to ten
    // seconds.
    bool no_server_left() {
        return ntsys::testing::wait_until([&] { return servers().empty(); }, std::chrono::seconds(10));
    }

    ntsys::testing::TestInstance m_instance; // The daemon whose registry holds the registration.
};
