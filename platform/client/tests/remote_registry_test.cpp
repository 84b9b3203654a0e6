// Another computer's registry through RegConnectRegistryA: keys below its root stay on it.
#include "testing/two_computers.h"

#include <ntsys/registry.h>

#include <gtest/gtest.h>

#include <cstring>

using ntsys::testing::TwoComputers;

namespace {

// The escaped literal is two backslashes, so this is the remote name in its \\NAME form.
const std::string far = std::string("\\\\") + TwoComputers::remote_name;

// Folds each outcome into one string, so a test can tell a missing key from a missing value with a
// single comparison. Data of more than 63 bytes does not fit and also comes back as "(no value)".
std::string text_of(HKEY root, const char* path, const char* name) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(root, path, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return "(no key)";
    // Zero-filled, with the last byte kept out of size, so data stored without a terminator still
    // ends as a C string.
    char buffer[64] = {};
    DWORD size = sizeof(buffer) - 1;
    LSTATUS status = RegQueryValueExA(key, name, nullptr, nullptr, reinterpret_cast<LPBYTE>(buffer), &size);
    RegCloseKey(key);
    return status == ERROR_SUCCESS ? buffer : "(no value)";
}

} // namespace

TEST(RemoteRegistry, KeysBelowAnotherComputersRootStayThere) {
    TwoComputers computers;
    HKEY root = nullptr;
    ASSERT_EQ(RegConnectRegistryA(far.c_str(), HKEY_LOCAL_MACHINE, &root), ERROR_SUCCESS);
    // Were this the predefined handle, the calls below would work on this computer's registry and
    // still succeed.
    ASSERT_NE(root, HKEY_LOCAL_MACHINE);
    HKEY key = nullptr;
    ASSERT_EQ(
        RegCreateKeyExA(root, "Software\\FarOnly", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
        ERROR_SUCCESS);
    // An array rather than a pointer, so sizeof counts the terminator too: 6 bytes for "there".
    const char text[] = "there";
    EXPECT_EQ(RegSetValueExA(key, "Where", 0, REG_SZ, reinterpret_cast<const BYTE*>(text), sizeof(text)),
              ERROR_SUCCESS);
    EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
    EXPECT_EQ(text_of(root, "Software\\FarOnly", "Where"), "there");
    EXPECT_EQ(text_of(HKEY_LOCAL_MACHINE, "Software\\FarOnly", "Where"), "(no key)");
    // Connecting, creating, setting and reading back must all have shared a single shell start.
    EXPECT_EQ(computers.shell_starts().size(), 1u);
    EXPECT_EQ(RegCloseKey(root), ERROR_SUCCESS);
    EXPECT_EQ(RegCloseKey(root), ERROR_INVALID_HANDLE) << "a closed remote root stays closed";
    EXPECT_EQ(RegCloseKey(key), ERROR_INVALID_HANDLE);
}

TEST(RemoteRegistry, OnlyMachineRootsAndTheLocalNameGivesTheRootItself) {
    TwoComputers computers;
    HKEY root = nullptr;
    EXPECT_EQ(RegConnectRegistryA(far.c_str(), HKEY_CURRENT_USER, &root), ERROR_INVALID_HANDLE);
    EXPECT_EQ(RegConnectRegistryA(far.c_str(), HKEY_LOCAL_MACHINE, nullptr), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(RegConnectRegistryA("homepc", HKEY_LOCAL_MACHINE, &root), ERROR_SUCCESS);
    EXPECT_EQ(root, HKEY_LOCAL_MACHINE);
    EXPECT_EQ(RegConnectRegistryA("FAR AWAY", HKEY_LOCAL_MACHINE, &root), ERROR_BAD_NETPATH);
    EXPECT_TRUE(computers.shell_starts().empty());
}

TEST(RemoteRegistry, AnOrdinaryUserThereReadsButDoesNotWrite) {
    if (!ntsys::testing::can_drop_privileges())
        GTEST_SKIP() << "needs root to act as another user";
    TwoComputers computers;
    // The result is the number of the first step that went wrong, or 0 when all went as expected.
    int failed_step = ntsys::testing::run_unprivileged([] {
        HKEY root = nullptr;
        if (RegConnectRegistryA(far.c_str(), HKEY_LOCAL_MACHINE, &root) != ERROR_SUCCESS)
            return 1;
        HKEY key = nullptr;
        if (RegCreateKeyExA(root, "Software\\Intruder", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                            nullptr) != ERROR_ACCESS_DENIED)
            return 2;
        // Opening for reading after the refused create also shows that the denial did not spoil
        // the connected root.
        if (RegOpenKeyExA(root, "Software", 0, KEY_READ, &key) != ERROR_SUCCESS)
            return 3;
        RegCloseKey(key);
        RegCloseKey(root);
        return 0;
    });
    EXPECT_EQ(failed_step, 0);
}

// Every root the API hands out opens a key below it, here and on another computer; HKEY_USERS is
// not served, and says so the same way wherever it is used.
TEST(RemoteRegistry, EveryRootHandedOutOpensAKeyBelowItAndUsersIsRefusedAlike) {
    TwoComputers computers;
    HKEY made = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_CLASSES_ROOT, "RootCheck", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &made,
                              nullptr),
              ERROR_SUCCESS);
    RegCloseKey(made);
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\RootCheck", 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &made, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(made);
    HKEY far_machine = nullptr;
    ASSERT_EQ(RegConnectRegistryA(far.c_str(), HKEY_LOCAL_MACHINE, &far_machine), ERROR_SUCCESS);
    HKEY here_machine = nullptr;
    ASSERT_EQ(RegConnectRegistryA(nullptr, HKEY_LOCAL_MACHINE, &here_machine), ERROR_SUCCESS);
    struct Root {
        const char* label;
        HKEY root;
        const char* below;
    } roots[] = {{"HKCR", HKEY_CLASSES_ROOT, "RootCheck"},
                 {"HKCU", HKEY_CURRENT_USER, "Software\\RootCheck"},
                 {"HKLM", HKEY_LOCAL_MACHINE, "Software"},
                 {"HKLM connected here", here_machine, "Software"},
                 {"HKLM of FARPC", far_machine, "Software"}};
    for (const Root& r : roots) {
        HKEY key = nullptr;
        EXPECT_EQ(RegOpenKeyExA(r.root, r.below, 0, KEY_READ, &key), ERROR_SUCCESS) << r.label;
        EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS) << r.label;
    }
    HKEY key = nullptr;
    EXPECT_EQ(RegOpenKeyExA(HKEY_USERS, "S-1-5-21-0", 0, KEY_READ, &key), ERROR_NOT_SUPPORTED);
    EXPECT_EQ(RegCreateKeyExA(HKEY_USERS, "Anything", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_NOT_SUPPORTED);
    char name[64];
    DWORD length = sizeof(name);
    EXPECT_EQ(RegEnumKeyExA(HKEY_USERS, 0, name, &length, nullptr, nullptr, nullptr, nullptr),
              ERROR_NOT_SUPPORTED);
    for (const char* computer : {static_cast<const char*>(nullptr), "homepc", far.c_str()}) {
        HKEY users = nullptr;
        EXPECT_EQ(RegConnectRegistryA(computer, HKEY_USERS, &users), ERROR_NOT_SUPPORTED)
            << (computer ? computer : "(null)");
        EXPECT_EQ(users, nullptr);
    }
    EXPECT_EQ(RegCloseKey(far_machine), ERROR_SUCCESS);
    EXPECT_EQ(computers.shell_starts().size(), 1u) << "HKEY_USERS is refused before any computer is reached";
}
