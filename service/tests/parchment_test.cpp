// Parchment.dll, read as the event viewer reads it: the entry's text is its one insertion string.
#include <ntsys/kernel.h>

#include <gtest/gtest.h>

#include <string>

namespace {

class Parchment : public ::testing::Test {
  protected:
    void SetUp() override {
        m_module = LoadLibraryExA(PARCHMENT_FILE, nullptr, LOAD_LIBRARY_AS_DATAFILE);
        ASSERT_NE(m_module, nullptr) << PARCHMENT_FILE;
    }
    void TearDown() override {
        if (m_module)
            FreeLibrary(m_module);
    }

    // The message's text with the inserts, or "" with the last error.
    std::string format(DWORD id, const char* insert) {
        char buffer[1024] = {};
        DWORD_PTR arguments[] = {reinterpret_cast<DWORD_PTR>(insert)};
        DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_ARGUMENT_ARRAY, m_module,
                                      id, 0, buffer, sizeof(buffer), reinterpret_cast<va_list*>(arguments));
        return std::string(buffer, length);
    }

    HMODULE m_module = nullptr; // The message file, loaded as data.
};

TEST_F(Parchment, ShowsTheThreeLineInsertionStringAsItIs) {
    const char* report = "Source: Pendulum2.GenericService.oServiceMain\r\nError Number: 1\r\n"
                         "Error Description: STARTED the service, Pendulum2 Demo Service.";
    EXPECT_EQ(format(0x40000002, report), report);
    EXPECT_EQ(format(0, ""), "None") << "category 0";
    EXPECT_EQ(format(2, ""), "");
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MR_MID_NOT_FOUND))
        << "only the full identifier is there";
}

} // namespace
