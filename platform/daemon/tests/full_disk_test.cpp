// A daemon on a full file system: it starts and serves what it holds, refuses every write with
// ERROR_DISK_FULL, and writes again once there is room. The instance lives on a small tmpfs of its
// own; needs root to mount it.
#include "testing/test_instance.h"

#include <ntsys/eventlog.h>
#include <ntsys/kernel.h>
#include <ntsys/registry.h>
#include <ntsys/scm.h>

#include <gtest/gtest.h>

#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

using ntsys::testing::TestInstance;
namespace fs = std::filesystem;

namespace {

constexpr const char* test_key = "Software\\FullDisk";

// The instance's root moved onto a tmpfs of a few MiB, mounted over the root itself.
class SmallRoot {
  public:
    explicit SmallRoot(TestInstance& instance) : m_instance(instance), m_root(instance.root()) {
        m_instance.stop();
        m_aside = m_root + ".aside";
        fs::copy(m_root, m_aside, fs::copy_options::recursive);
        m_mounted = ::mount("tmpfs", m_root.c_str(), "tmpfs", 0, "size=8m,mode=0755") == 0;
        if (m_mounted)
            fs::copy(m_aside, m_root, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
        fs::remove_all(m_aside);
    }
    ~SmallRoot() {
        m_instance.stop();
        if (m_mounted)
            ::umount2(m_root.c_str(), MNT_DETACH);
    }
    bool mounted() const { return m_mounted; }

    // Writes a file until the file system has no room left.
    void fill() {
        std::vector<char> block(64 * 1024, 'f');
        for (int i = 0;; ++i) {
            std::ofstream file(m_root + "/filler" + std::to_string(i), std::ios::binary);
            file.write(block.data(), static_cast<std::streamsize>(block.size()));
            file.flush();
            if (!file)
                break;
            ++m_files;
        }
    }
    void make_room() {
        for (int i = 0; i <= m_files; ++i)
            fs::remove(m_root + "/filler" + std::to_string(i));
        m_files = 0;
    }

  private:
    TestInstance& m_instance;
    std::string m_root;
    std::string m_aside;
    bool m_mounted = false;
    int m_files = 0; // Filler files written.
};

DWORD set_value(const char* name) {
    HKEY key = nullptr;
    LSTATUS status =
        RegCreateKeyExA(HKEY_LOCAL_MACHINE, test_key, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
    if (status != ERROR_SUCCESS)
        return static_cast<DWORD>(status);
    status = RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>("kept"), 5);
    RegCloseKey(key);
    return static_cast<DWORD>(status);
}

std::string value_of(const char* name) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, test_key, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return "(no key)";
    char data[64] = {};
    DWORD type = 0, size = sizeof(data);
    LSTATUS status = RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(data), &size);
    RegCloseKey(key);
    return status == ERROR_SUCCESS ? std::string(data) : "(none)";
}

DWORD report(DWORD id) {
    HANDLE source = RegisterEventSourceA(nullptr, "FullDisk");
    if (!source)
        return GetLastError();
    LPCSTR strings[] = {"entry"};
    DWORD error = ReportEventA(source, EVENTLOG_INFORMATION_TYPE, 0, id, nullptr, 1, 0, strings, nullptr)
                      ? ERROR_SUCCESS
                      : GetLastError();
    DeregisterEventSource(source);
    return error;
}

DWORD records() {
    HANDLE log = OpenEventLogA(nullptr, "Application");
    DWORD count = 0;
    if (!log || !GetNumberOfEventLogRecords(log, &count))
        count = 0xFFFFFFFFu;
    if (log)
        CloseEventLog(log);
    return count;
}

DWORD create_service(const char* name) {
    SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    if (!manager)
        return GetLastError();
    SC_HANDLE service = CreateServiceA(manager, name, nullptr, SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                                       SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, "/bin/true", nullptr,
                                       nullptr, nullptr, nullptr, nullptr);
    DWORD error = service ? ERROR_SUCCESS : GetLastError();
    if (service)
        CloseServiceHandle(service);
    CloseServiceHandle(manager);
    return error;
}

// Every write the three parts take, each with its error.
struct Writes {
    DWORD registry, eventlog, scm;
};

Writes try_writes(const char* suffix) {
    return {set_value((std::string("B") + suffix).c_str()), report(2),
            create_service((std::string("New") + suffix).c_str())};
}

} // namespace

TEST(FullDisk, DaemonStartsServesReadsAndRefusesWritesUntilThereIsRoom) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to mount a small file system";
    TestInstance instance;
    ASSERT_EQ(set_value("A"), DWORD(ERROR_SUCCESS));
    ASSERT_EQ(report(1), DWORD(ERROR_SUCCESS));
    ASSERT_EQ(create_service("Kept"), DWORD(ERROR_SUCCESS));
    SmallRoot root(instance);
    if (!root.mounted())
        GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
    ASSERT_TRUE(instance.start());
    // Up and serving all it holds (the event logs open behind the first answer) before the disk fills.
    ASSERT_EQ(records(), 1u);
    ASSERT_EQ(value_of("A"), "kept");

    // Full while the daemon runs: writes fail as a full disk, not as a broken registry.
    root.fill();
    Writes running = try_writes("1");
    EXPECT_EQ(running.registry, DWORD(ERROR_DISK_FULL));
    EXPECT_EQ(running.eventlog, DWORD(ERROR_DISK_FULL));
    EXPECT_EQ(running.scm, DWORD(ERROR_DISK_FULL));

    // A restart during the incident: the daemon comes up and serves what it holds.
    instance.stop();
    ASSERT_TRUE(instance.start()) << ntsys::testing::read_text_file(instance.root() + "/ntsysd.log");
    EXPECT_EQ(value_of("A"), "kept");
    EXPECT_EQ(records(), 1u);
    SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    ASSERT_NE(manager, nullptr) << GetLastError();
    SC_HANDLE kept = OpenServiceA(manager, "Kept", SERVICE_QUERY_CONFIG);
    EXPECT_NE(kept, nullptr) << GetLastError();
    if (kept)
        CloseServiceHandle(kept);
    CloseServiceHandle(manager);
    Writes restarted = try_writes("2");
    EXPECT_EQ(restarted.registry, DWORD(ERROR_DISK_FULL));
    EXPECT_EQ(restarted.eventlog, DWORD(ERROR_DISK_FULL));
    EXPECT_EQ(restarted.scm, DWORD(ERROR_DISK_FULL));
    char text[256] = {};
    EXPECT_GT(FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                             ERROR_DISK_FULL, 0, text, sizeof(text), nullptr),
              0u);
    EXPECT_NE(std::string(text).find("disk is full"), std::string::npos) << text;

    // Room comes back: writes go through again within seconds.
    root.make_room();
    ASSERT_TRUE(
        ntsys::testing::wait_until([] { return set_value("C") == ERROR_SUCCESS; }, std::chrono::seconds(5)));
    EXPECT_EQ(report(3), DWORD(ERROR_SUCCESS));
    EXPECT_EQ(create_service("NewAfter"), DWORD(ERROR_SUCCESS));
    EXPECT_EQ(value_of("C"), "kept");
    EXPECT_EQ(records(), 2u);
}
