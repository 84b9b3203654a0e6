/*
 * Checks what registering the library puts into HKEY_CLASSES_ROOT, that unregistering removes it,
 * and how the library behaves while loaded. The registry is read back through classes_text, and
 * unregistering goes through the regsvr program. Later checks in a test rely on the state left by
 * the earlier ones, so their order matters.
 */
#include "inkwell_fixture.h"

#include <ntsys/registry.h>

#include <dlfcn.h>

#include <climits>
#include <cstdlib>
#include <optional>

namespace {

// Reads a text value below HKEY_CLASSES_ROOT; the empty default name selects the key's default
// value. A key or value that cannot be read gives nullopt, which the tests use as the sign of
// removal.
std::optional<std::string> classes_text(const std::string& key, const char* name = "") {
    HKEY handle = nullptr;
    if (RegOpenKeyExA(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &handle) != ERROR_SUCCESS)
        return std::nullopt;
    char buffer[4096] = {};
    // One byte less than the zeroed buffer, so a value stored without its zero still ends in one.
    DWORD size = sizeof buffer - 1;
    LSTATUS status =
        RegQueryValueExA(handle, name, nullptr, nullptr, reinterpret_cast<LPBYTE>(buffer), &size);
    RegCloseKey(handle);
    return status == ERROR_SUCCESS ? std::optional<std::string>(buffer) : std::nullopt;
}

const std::string app_clsid = "{66F50DFE-C785-11CF-A524-0020AF0FCA15}";
const std::string reg_clsid = "{66F50E00-C785-11CF-A524-0020AF0FCA15}";
const std::string libid = "{66F50E01-C785-11CF-A524-0020AF0FCA15}";

} // namespace

TEST_F(InkwellTest, RegistrationNamesBothClassesAndTheTypeLibrary) {
    char real[PATH_MAX];
    // The registry is expected to hold the resolved path, so links and relative parts must be gone
    // before comparing.
    ASSERT_NE(realpath(INKWELL_LIBRARY, real), nullptr);
    EXPECT_EQ(classes_text("Inkstand.AppEventLog\\CLSID"), app_clsid);
    EXPECT_EQ(classes_text("Inkstand.RegisterEvntSource\\CLSID"), reg_clsid);
    for (const auto& [clsid, progid] : {std::pair(app_clsid, "Inkstand.AppEventLog"),
                                        std::pair(reg_clsid, "Inkstand.RegisterEvntSource")}) {
        EXPECT_EQ(classes_text("CLSID\\" + clsid + "\\InprocServer32"), std::string(real))
            << "the library's own path";
        EXPECT_EQ(classes_text("CLSID\\" + clsid + "\\ProgID"), progid);
        EXPECT_EQ(classes_text("CLSID\\" + clsid + "\\TypeLib"), libid);
        EXPECT_EQ(classes_text("CLSID\\" + clsid + "\\Version"), "1.0");
    }
    EXPECT_EQ(classes_text("TypeLib\\" + libid + "\\1.0"), "Write NT App Event Logs");
    EXPECT_EQ(classes_text("TypeLib\\" + libid + "\\1.0\\409\\win64"), std::string(real));
    EXPECT_EQ(classes_text("Interface\\{66F50DFD-C785-11CF-A524-0020AF0FCA15}"), "_AppEventLog");

    auto removed =
        ntsys::testing::run_program(ntsys::testing::program_path("regsvr"), {"-u", INKWELL_LIBRARY});
    // The absence checks below mean something only if unregistering succeeded.
    ASSERT_EQ(removed.exit_code, 0) << removed.errors;
    EXPECT_FALSE(classes_text("Inkstand.AppEventLog\\CLSID").has_value());
    EXPECT_FALSE(classes_text("CLSID\\" + reg_clsid + "\\InprocServer32").has_value());
    EXPECT_FALSE(classes_text("TypeLib\\" + libid + "\\1.0").has_value());
    EXPECT_FALSE(classes_text("Interface\\{66F50DFF-C785-11CF-A524-0020AF0FCA15}").has_value());
    // With the class keys gone, creation has to fail as not registered.
    void* object = nullptr;
    EXPECT_EQ(CoCreateInstance(CLSID_AppEventLog, nullptr, CLSCTX_INPROC_SERVER, IID__AppEventLog, &object),
              REGDB_E_CLASSNOTREG);
}

TEST_F(InkwellTest, ObjectsAreIndependentAndTheLibraryUnloadsAfterThem) {
    auto first = create<_AppEventLog>(CLSID_AppEventLog, IID__AppEventLog);
    auto second = create<_AppEventLog>(CLSID_AppEventLog, IID__AppEventLog);
    ASSERT_TRUE(first && second);
    LONG category = 9;
    first->put_EventCategory(&category);
    // Starts at -1, so the 0 expected below can only come from the call, not from this variable.
    LONG other = -1;
    second->get_EventCategory(&other);
    EXPECT_EQ(other, 0) << "objects share nothing";
    // Both objects must be released first; a living one would keep the library in use and
    // CoFreeUnusedLibraries would leave it loaded.
    first.reset();
    second.reset();
    CoFreeUnusedLibraries();
    // RTLD_NOLOAD returns a handle only if the library is already loaded. Such a handle adds a
    // reference, hence the dlclose.
    void* still_loaded = dlopen(INKWELL_LIBRARY, RTLD_NOW | RTLD_NOLOAD);
    EXPECT_EQ(still_loaded, nullptr);
    if (still_loaded)
        dlclose(still_loaded);
}

TEST_F(InkwellTest, AnUnregisterWithoutTheRightReportsTheFirstRefusalAndKeepsTheClasses) {
    if (!ntsys::testing::can_drop_privileges())
        GTEST_SKIP() << "needs root to run a child as an unprivileged user";
    std::string regsvr = ntsys::testing::program_path("regsvr");
    // The child's exit code tells the outcomes apart: 10 when unregistering succeeded, 11 when
    // another error was reported, 0 as expected.
    int outcome = ntsys::testing::run_unprivileged([&] {
        auto removed = ntsys::testing::run_program(regsvr, {"-u", INKWELL_LIBRARY});
        if (removed.exit_code == 0)
            return 10;
        // The class keys are refused first; the type library's failure that follows is not the news.
        if (removed.errors.find("failed with 0x80070005") == std::string::npos)
            return 11;
        return 0;
    });
    EXPECT_EQ(outcome, 0);
    // Read in the parent, to show that the refused attempt left the entries in place.
    EXPECT_EQ(classes_text("Inkstand.AppEventLog\\CLSID"), app_clsid);
    EXPECT_EQ(classes_text("TypeLib\\" + libid + "\\1.0"), "Write NT App Event Logs");
}
