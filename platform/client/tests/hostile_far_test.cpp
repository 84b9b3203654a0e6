// A far computer that answers every call with hostile replies (sizes, counts, offsets and texts
// that contradict each other) never makes the client library write outside a caller's buffer or
// hand out data that is not sound: each call fails with an error or succeeds with what it says.
// Built with the sanitizers, any stray write or read is a report.
#include "testing/temporary_folder.h"
#include "testing/two_computers.h"

#include <ntsys/eventlog.h>
#include <ntsys/kernel.h>
#include <ntsys/registry.h>
#include <ntsys/scm.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using ntsys::testing::TwoComputers;

namespace {

const std::string far = std::string("\\\\") + TwoComputers::remote_name;

// Calls that succeeded and whose data was checked: the far side's replies were taken, not all refused.
int g_checked = 0;

// A caller's buffer of `size` bytes, with a fence after it that no call may touch.
class Buffer {
  public:
    // The whole vector, not just the tail, is filled with the fence byte. As that byte is not
    // zero, bytes no call has written can never pass for a text's ending zero.
    explicit Buffer(std::size_t size) : m_size(size), m_bytes(size + fence_size, fence) {}
    // A size of 0 gives a null pointer although the vector still holds its fence, so these rounds
    // make the calls with no buffer at all, as a caller asking only for a size does.
    char* data() { return m_size ? m_bytes.data() : nullptr; }
    DWORD size() const { return static_cast<DWORD>(m_size); }
    bool fence_whole() const {
        for (std::size_t i = m_size; i < m_bytes.size(); ++i)
            if (m_bytes[i] != fence)
                return false;
        return true;
    }
    // A text the buffer holds: it starts inside and ends with its zero inside.
    bool holds_text(const char* text) const {
        const char* begin = m_bytes.data();
        const char* end = begin + m_size;
        // The pointer is compared with both ends before anything is read, so a null or stray
        // pointer fails without being followed. The search stops at the caller's size, not at the
        // fence: in a buffer of 16, a text at offset 10 must have its zero within the next 6
        // bytes.
        return text >= begin && text < end && std::memchr(text, '\0', static_cast<size_t>(end - text));
    }

  private:
    static constexpr std::size_t fence_size = 64;
    static constexpr char fence = 0x5a;
    std::size_t m_size;
    std::vector<char> m_bytes;
};

// Picks a size from seed and salt alone, so a seed repeats its buffers exactly. Seed 1 with salt 0
// gives 7 % 6 = 1, a size of 1; salt 5 gives 12 % 6 = 0, the null buffer. As 7 leaves 1 when
// divided by 6, six seeds in a row take one salt through all six sizes.
std::size_t any_size(unsigned seed, std::size_t salt) {
    static const std::size_t sizes[] = {0, 1, 16, 64, 300, 4096};
    return sizes[(seed * 7 + salt) % std::size(sizes)];
}

void registry_calls(unsigned seed) {
    HKEY root = nullptr;
    // The far side may refuse even this; a refused connection ends the registry part for this seed
    // and is not a failure.
    if (RegConnectRegistryA(far.c_str(), HKEY_LOCAL_MACHINE, &root) != ERROR_SUCCESS)
        return;
    HKEY key = nullptr;
    // When the subkey is refused the calls go to the root instead, and the null key keeps the end
    // of the function from closing a handle that was never given.
    if (RegOpenKeyExA(root, "Software", 0, KEY_READ, &key) != ERROR_SUCCESS)
        key = nullptr;
    HKEY target = key ? key : root;
    for (std::size_t round = 0; round < 4; ++round) {
        Buffer data(any_size(seed, round));
        DWORD size = data.size();
        DWORD type = 0;
        // Without a buffer the size pointer is null too, so the call asks for the type only.
        LSTATUS status =
            RegQueryValueExA(target, "Value", nullptr, &type, reinterpret_cast<LPBYTE>(data.data()),
                             data.data() ? &size : nullptr);
        EXPECT_TRUE(data.fence_whole()) << "query";
        if (status == ERROR_SUCCESS && data.data()) {
            ++g_checked;
            EXPECT_LE(size, data.size());
        }
        // A caller that grows its buffer to the reported size and asks again would never get on if
        // that size were no larger than what it offered.
        if (status == ERROR_MORE_DATA) {
            EXPECT_GT(size, data.size());
        }

        // The remainder is taken before the 1 is added, so the name has 1 to 197 bytes and is
        // never null: 300 gives 1, and 4096 gives 1 + 196. The salts differ by one, so data, name
        // and value have different sizes drawn in the same round.
        Buffer name(1 + any_size(seed, round + 1) % 300);
        DWORD count = name.size();
        Buffer value(any_size(seed, round + 2));
        DWORD value_size = value.size();
        status = RegEnumValueA(target, static_cast<DWORD>(round), name.data(), &count, nullptr, &type,
                               reinterpret_cast<LPBYTE>(value.data()), value.data() ? &value_size : nullptr);
        EXPECT_TRUE(name.fence_whole() && value.fence_whole()) << "enum value";
        if (status == ERROR_SUCCESS) {
            ++g_checked;
            // On success the count leaves out the ending zero, so it must stay below the size;
            // comparing it with strlen also catches a name with a zero inside it.
            EXPECT_LT(count, name.size());
            EXPECT_EQ(std::strlen(name.data()), count);
            if (value.data()) {
                EXPECT_LE(value_size, value.size());
            }
        }

        // The value call used count for its answer, so the full size has to be put back before the
        // same buffer is offered again.
        count = name.size();
        FILETIME written{};
        status = RegEnumKeyExA(target, static_cast<DWORD>(round), name.data(), &count, nullptr, nullptr,
                               nullptr, &written);
        EXPECT_TRUE(name.fence_whole()) << "enum key";
        if (status == ERROR_SUCCESS) {
            EXPECT_LT(count, name.size());
            EXPECT_EQ(std::strlen(name.data()), count);
        }
    }
    // The listing hands on only names that are what they say, and it ends.
    struct Listing {
        int seen = 0;
        bool sound = true;
    } listing;
    NtsysRegEnumValues(
        target, 0,
        [](LPCSTR name, DWORD length, DWORD, const BYTE*, DWORD size, LPVOID context) -> BOOL {
            auto* seen = static_cast<Listing*>(context);
            // Soundness is gathered in one flag that stays false once it is false, and tested
            // after the listing, so a bad listing gives one failure instead of thousands. A name
            // of length 4 with a zero after two bytes fails here, as strlen gives 2.
            seen->sound = seen->sound && std::strlen(name) == length && size <= NTSYS_MAX_VALUE_SIZE;
            // Asks for more up to the 19999th value and answers false from the 20000th on, which
            // bounds a far side that would go on listing.
            return ++seen->seen < 20000;
        },
        &listing);
    EXPECT_TRUE(listing.sound);
    if (key)
        RegCloseKey(key);
    RegCloseKey(root);
}

void expect_sound_services(const ENUM_SERVICE_STATUSA* services, DWORD returned, Buffer& buffer) {
    ++g_checked;
    EXPECT_TRUE(buffer.fence_whole()) << "enum services";
    EXPECT_LE(std::size_t(returned) * sizeof(ENUM_SERVICE_STATUSA), buffer.size());
    // The expectation above does not stop the function, so the loop keeps its own bound and never
    // reads a record outside the buffer, whatever count came back. With records of 48 bytes, say,
    // and a buffer of 256, a count of 9 would be walked only to the fifth record.
    for (DWORD i = 0; i < returned && std::size_t(i + 1) * sizeof(*services) <= buffer.size(); ++i) {
        EXPECT_TRUE(buffer.holds_text(services[i].lpServiceName));
        EXPECT_TRUE(buffer.holds_text(services[i].lpDisplayName));
    }
}

// The calls on one service of the far side, each reply checked as it reaches the caller's buffer.
void service_calls_on(SC_HANDLE manager, const char* service_name, unsigned seed) {
    SC_HANDLE service = OpenServiceA(manager, service_name, SERVICE_ALL_ACCESS);
    if (!service)
        return;
    DWORD needed = 0, returned = 0;
    Buffer config(any_size(seed, 4) * 2);
    auto* record = reinterpret_cast<QUERY_SERVICE_CONFIGA*>(config.data());
    if (QueryServiceConfigA(service, record, config.size(), &needed)) {
        ++g_checked;
        EXPECT_LE(needed, config.size());
        // The record's texts are pointers into the same buffer. A null one fails the check, so a
        // text the service does not have must still come as an empty string stored there.
        for (const char* text : {record->lpBinaryPathName, record->lpLoadOrderGroup, record->lpDependencies,
                                 record->lpServiceStartName, record->lpDisplayName})
            EXPECT_TRUE(config.holds_text(text));
    } else if (GetLastError() == ERROR_INSUFFICIENT_BUFFER) {
        EXPECT_GT(needed, config.size());
    }
    // Stands outside both branches because a call that fails must leave the fence alone as well.
    EXPECT_TRUE(config.fence_whole()) << "config";
    Buffer dependents(any_size(seed, 5));
    if (EnumDependentServicesA(service, SERVICE_STATE_ALL,
                               reinterpret_cast<LPENUM_SERVICE_STATUSA>(dependents.data()), dependents.size(),
                               &needed, &returned))
        expect_sound_services(reinterpret_cast<ENUM_SERVICE_STATUSA*>(dependents.data()), returned,
                              dependents);
    for (DWORD level : {DWORD(SERVICE_CONFIG_FAILURE_ACTIONS), DWORD(NTSYS_SERVICE_CONFIG_PROGRAM)}) {
        Buffer info(any_size(seed, level % 5));
        if (QueryServiceConfig2A(service, level, reinterpret_cast<LPBYTE>(info.data()), info.size(),
                                 &needed)) {
            ++g_checked;
            EXPECT_LE(needed, info.size());
            if (level == SERVICE_CONFIG_FAILURE_ACTIONS) {
                auto* failure = reinterpret_cast<SERVICE_FAILURE_ACTIONSA*>(info.data());
                // The actions are counted together with the fixed record, since the array has to
                // fit in what the record leaves of the buffer.
                EXPECT_LE(sizeof(*failure) + failure->cActions * sizeof(SC_ACTION), info.size());
                EXPECT_TRUE(info.holds_text(failure->lpCommand));
            } else {
                auto* program = reinterpret_cast<NTSYS_SERVICE_PROGRAMA*>(info.data());
                EXPECT_TRUE(info.holds_text(program->lpWorkingDirectory));
                EXPECT_TRUE(info.holds_text(program->lpEnvironment));
            }
        }
        EXPECT_TRUE(info.fence_whole()) << "config2 " << level;
    }
    Buffer text(1 + any_size(seed, 8));
    if (NtsysQueryServiceStatusTextA(service, text.data(), text.size(), &needed)) {
        ++g_checked;
        // Here needed includes the ending zero, unlike the count of GetServiceDisplayNameA, which
        // leaves it out.
        EXPECT_EQ(std::strlen(text.data()) + 1, needed);
    }
    EXPECT_TRUE(text.fence_whole()) << "status text";
    SERVICE_STATUS status{};
    // The result is not looked at: either outcome will do, as long as the call comes back without
    // a stray access.
    QueryServiceStatus(service, &status);
    CloseServiceHandle(service);
}

void service_calls(unsigned seed) {
    SC_HANDLE manager = OpenSCManagerA(far.c_str(), nullptr, SC_MANAGER_ALL_ACCESS);
    if (!manager)
        return;
    Buffer list(any_size(seed, 3) * 4);
    DWORD needed = 0, returned = 0, resume = 0;
    BOOL listed = EnumServicesStatusA(manager, SERVICE_WIN32, SERVICE_STATE_ALL,
                                      reinterpret_cast<LPENUM_SERVICE_STATUSA>(list.data()), list.size(),
                                      &needed, &returned, &resume);
    // A listing cut short with ERROR_MORE_DATA has handed out records too, so they are checked
    // like those of a full one.
    if (listed || GetLastError() == ERROR_MORE_DATA)
        expect_sound_services(reinterpret_cast<ENUM_SERVICE_STATUSA*>(list.data()), returned, list);
    // With some records returned a caller can go on from the resume position; with none, only a
    // larger buffer helps, so needed must ask for one.
    if (!listed && GetLastError() == ERROR_MORE_DATA && returned == 0) {
        EXPECT_GT(needed, list.size()) << "a caller growing the buffer to what it was told gets on";
    }

    // A listed name is opened from the far side's look at the list, any other by an open there.
    std::vector<std::string> names = {"Any"};
    auto* listed_services = reinterpret_cast<ENUM_SERVICE_STATUSA*>(list.data());
    // Room for one record is tested before the record is read, and its name must end inside the
    // buffer before it is copied into a string.
    if (returned > 0 && sizeof(ENUM_SERVICE_STATUSA) <= list.size() &&
        list.holds_text(listed_services[0].lpServiceName))
        names.push_back(listed_services[0].lpServiceName);
    for (const auto& service_name : names)
        service_calls_on(manager, service_name.c_str(), seed);
    Buffer name(1 + any_size(seed, 6));
    DWORD count = name.size();
    if (GetServiceDisplayNameA(manager, "Any", name.data(), &count)) {
        EXPECT_LT(count, name.size());
        EXPECT_EQ(std::strlen(name.data()), count);
    }
    EXPECT_TRUE(name.fence_whole()) << "display name";
    CloseServiceHandle(manager);
}

void event_log_calls(unsigned seed, const std::string& folder) {
    HANDLE log = OpenEventLogA(far.c_str(), "Application");
    if (!log)
        return;
    for (std::size_t round = 0; round < 3; ++round) {
        Buffer records(any_size(seed, round + 7) * 2);
        DWORD read = 0, needed = 0;
        BOOL ok = ReadEventLogA(log, EVENTLOG_SEQUENTIAL_READ | EVENTLOG_FORWARDS_READ, 0, records.data(),
                                records.size(), &read, &needed);
        EXPECT_TRUE(records.fence_whole()) << "read";
        if (!ok) {
            if (GetLastError() == ERROR_INSUFFICIENT_BUFFER) {
                EXPECT_GT(needed, records.size());
            }
            continue;
        }
        // Walked by their lengths, the records fill what was read, each text ending inside its own.
        ++g_checked;
        // From here the checks are fatal, because each one guards the reads after it. A fatal
        // failure leaves only this function, so the test's loop has to look for it.
        ASSERT_LE(read, records.size());
        DWORD at = 0;
        while (at < read) {
            EVENTLOGRECORD header;
            ASSERT_LE(at + sizeof header, read);
            // Copied out because a record's offset follows from the lengths before it and need not
            // suit the structure's alignment.
            std::memcpy(&header, records.data() + at, sizeof header);
            // A length of at least the header also makes the walk move forward each time, so it
            // ends.
            ASSERT_GE(header.Length, sizeof header);
            // Comparing with what is left, rather than adding the length to at, cannot wrap
            // around.
            ASSERT_LE(header.Length, read - at);
            const char* record = records.data() + at;
            EXPECT_TRUE(std::memchr(record + sizeof header, '\0', header.Length - sizeof header));
            // Added in 64 bits: an offset of 0xFFFFFFF0 and a length of 0x20 would wrap to 0x10 in
            // 32 bits and look as if they fitted.
            EXPECT_LE(std::uint64_t(header.DataOffset) + header.DataLength, header.Length);
            EXPECT_LE(std::uint64_t(header.UserSidOffset) + header.UserSidLength, header.Length);
            DWORD text = header.StringOffset;
            for (WORD i = 0; i < header.NumStrings; ++i) {
                // Keeps the search length below from wrapping. The strings lie one after another:
                // one starting at 60 with its zero at 62 puts the next at 63. The last may end on
                // the record's final byte, leaving text equal to Length, which is wrong only if
                // another string is due.
                ASSERT_LT(text, header.Length);
                const void* zero = std::memchr(record + text, '\0', header.Length - text);
                ASSERT_NE(zero, nullptr);
                text = static_cast<DWORD>(static_cast<const char*>(zero) - record) + 1;
            }
            at += header.Length;
        }
    }
    DWORD count = 0;
    GetNumberOfEventLogRecords(log, &count);
    // The copy takes only whole records and ends.
    std::string saved = folder + "/saved.json";
    BackupEventLogA(log, saved.c_str());
    std::remove(saved.c_str());
    CloseEventLog(log);

    const unsigned char sid[16] = {1, 2, 0, 0, 0, 0, 0, 5, 21, 0, 0, 0, 0, 0, 0, 0};
    Buffer name(any_size(seed, 9)), domain(any_size(seed, 10));
    DWORD name_size = name.size(), domain_size = domain.size();
    SID_NAME_USE use{};
    if (LookupAccountSidA(far.c_str(), const_cast<unsigned char*>(sid), name.data(), &name_size,
                          domain.data(), &domain_size, &use)) {
        ++g_checked;
        EXPECT_EQ(std::strlen(name.data()), name_size);
        EXPECT_EQ(std::strlen(domain.data()), domain_size);
    }
    EXPECT_TRUE(name.fence_whole() && domain.fence_whole()) << "account";
}

} // namespace

TEST(HostileFarSide, EveryCallFailsOrGivesSoundData) {
    TwoComputers computers;
    ntsys::testing::TemporaryFolder folder("ntsys-hostile");
    ASSERT_TRUE(
        TwoComputers::set_setting("RemoteShell", ntsys::testing::program_path("ntsys_test_hostile_shell")));
    ASSERT_TRUE(TwoComputers::set_setting("CallTimeout", 1u));
    ASSERT_TRUE(TwoComputers::set_setting("ConnectTimeout", 1u));
    unsigned first = 1;
    // A failure's trace names its seed; giving that number here makes the run begin with it.
    if (const char* seed = std::getenv("NTSYS_HOSTILE_FIRST_SEED"))
        first = static_cast<unsigned>(std::strtoul(seed, nullptr, 10));
    // Seeded rounds for as long as the time allows: a failure names the seed that shows it.
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    unsigned seed = first;
    // The clock is read only between seeds, so a round that has begun is finished even past the
    // five seconds; at most 400 seeds are run.
    for (; seed < first + 400 && std::chrono::steady_clock::now() < end; ++seed) {
        SCOPED_TRACE("NTSYS_HOSTILE_SEED " + std::to_string(seed));
        ::setenv("NTSYS_HOSTILE_SEED", std::to_string(seed).c_str(), 1);
        registry_calls(seed);
        service_calls(seed);
        event_log_calls(seed, folder.path());
        if (HasFatalFailure())
            break;
    }
    ::unsetenv("NTSYS_HOSTILE_SEED");
    // A break skips the increment, so the number printed leaves out the seed that failed fatally.
    std::printf("%u seeds, %d calls that succeeded checked\n", seed - first, g_checked);
    // Without this the test would pass when every call was refused and no data was ever checked.
    EXPECT_GT(g_checked, 10);
}
