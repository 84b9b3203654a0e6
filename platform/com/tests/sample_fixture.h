// A fresh instance with the sample server registered through regsvr, and COM initialised.
#pragma once

#include "com/tests/sample/sample.h"
#include "testing/test_instance.h"

#include <ntsys/com_ptr.h>

#include <gtest/gtest.h>

class SampleServer : public ::testing::Test {
  protected:
    void SetUp() override {
        auto registered =
            ntsys::testing::run_program(ntsys::testing::program_path("regsvr"), {SAMPLE_SERVER});
        ASSERT_EQ(registered.exit_code, 0) << registered.errors;
        ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
    }
    void TearDown() override { CoUninitialize(); }

    ntsys::ComPtr<IDispatch> create() {
        ntsys::ComPtr<IDispatch> object;
        EXPECT_EQ(
            CoCreateInstance(CLSID_Sample, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch, object.put_void()),
            S_OK);
        return object;
    }

    ntsys::testing::TestInstance m_instance; // The daemon whose registry holds the registration.
};
