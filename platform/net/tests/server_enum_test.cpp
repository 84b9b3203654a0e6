// The browse list: the local computer and the computers its registry lists for the domain.
#include "testing/test_avahi.h"
#include "testing/two_computers.h"

#include <ntsys/net.h>
#include <ntsys/text.h>

#include <gtest/gtest.h>

#include <ntsys/kernel.h>
#include <ntsys/scm.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

using ntsys::testing::TwoComputers;

namespace {

// What one NetServerEnum call gave, with the names copied out so that they outlive its buffer. The
// resume field goes in as the starting point and comes back as the call left it.
struct Listing {
    NET_API_STATUS status = 0;
    std::vector<std::string> names;
    DWORD total = 0;
    DWORD resume = 0;
};

// Makes one call, checks the fixed fields of each level 101 record, copies the names and frees the
// buffer. The defaults ask for the whole list of the local computer, so a test names only the
// arguments it varies.
Listing list(DWORD level = 101, DWORD type = SV_TYPE_NT, const char16_t* domain = nullptr,
             DWORD preferred = MAX_PREFERRED_LENGTH, DWORD resume = 0, const char16_t* server = nullptr) {
    Listing listing;
    LPBYTE buffer = nullptr;
    DWORD read = 0;
    listing.resume = resume;
    listing.status = NetServerEnum(server, level, &buffer, preferred, &read, &listing.total, type, domain,
                                   &listing.resume);
    // A refused call may leave no buffer, so the pointer is tested as well as the count. A level
    // other than 101 is read as SERVER_INFO_100, so the refused level 102 relies on there being no
    // entries.
    for (DWORD i = 0; buffer && i < read; ++i) {
        if (level == 101) {
            const auto& record = reinterpret_cast<SERVER_INFO_101*>(buffer)[i];
            EXPECT_EQ(record.sv101_platform_id, PLATFORM_ID_NT);
            EXPECT_NE(record.sv101_type & SV_TYPE_NT, 0u);
            EXPECT_NE(record.sv101_comment, nullptr);
            listing.names.push_back(ntsys::to_utf8(record.sv101_name));
        } else {
            listing.names.push_back(ntsys::to_utf8(reinterpret_cast<SERVER_INFO_100*>(buffer)[i].sv100_name));
        }
    }
    // This runs after failed calls too, so freeing a null buffer is expected to succeed.
    EXPECT_EQ(NetApiBufferFree(buffer), static_cast<DWORD>(NERR_Success));
    return listing;
}

using Names = std::vector<std::string>;

} // namespace

// A test daemon has no message bus, so no Avahi either.
TEST(NetServerEnum, LocalComputerAloneWhenTheDomainListsNone) {
    ntsys::testing::TestInstance instance({"--computer-name", "LONEPC"});
    Listing listing = list();
    EXPECT_EQ(listing.status, static_cast<DWORD>(NERR_Success));
    EXPECT_EQ(listing.names, Names{"LONEPC"});
    EXPECT_EQ(listing.total, 1u);
}

// The daemon waits for neither the bus nor Avahi: with a bus and no Avahi on it, it serves at once,
// finds nobody, and stops cleanly.
TEST(NetServerEnum, BusWithoutAvahiGivesTheLocalComputerAlone) {
    if (std::string reason = ntsys::testing::bus_skip_reason(); !reason.empty())
        GTEST_SKIP() << reason;
    ntsys::testing::TestInstance instance({"--computer-name", "LONEPC"});
    // The bus needs the instance's paths, so the instance is made first. Stopping and starting it
    // then gives a daemon that finds the bus present from its start.
    ntsys::testing::TestBus bus(instance.bus_socket(), instance.root());
    ASSERT_TRUE(bus.ready());
    instance.stop();
    ASSERT_TRUE(instance.start());
    EXPECT_EQ(list().names, Names{"LONEPC"});
    int status = instance.stop();
    // A daemon ended by a signal fails here as well as one that exits with a nonzero code.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST(NetServerEnum, ListsTheDomainsComputersOnceAfterTheLocalOne) {
    TwoComputers computers;
    TwoComputers::map_value("homepc", "Host", "localhost"); // the local computer, listed by another case
    TwoComputers::map_value("THIRDPC", "Host", "thirdpc");
    Listing listing = list();
    EXPECT_EQ(listing.status, static_cast<DWORD>(NERR_Success));
    // The mapping for "homepc" adds no second HOMEPC, and "thirdpc" is listed in the upper case of
    // its mapping, so three names come back.
    EXPECT_EQ(listing.names, (Names{"HOMEPC", "FARPC", "THIRDPC"}));
    EXPECT_EQ(list(100).names, listing.names);
    // The domain in lower case and the local computer's own name in mixed case must match too, and
    // SV_TYPE_ALL must not change the list.
    EXPECT_EQ(list(101, SV_TYPE_ALL, u"workgroup", MAX_PREFERRED_LENGTH, 0, u"\\\\HomePC").names,
              listing.names);
    EXPECT_TRUE(computers.shell_starts().empty()) << "listing reaches no other computer";
}

namespace {

// Standard error of this process while it lives, read back.
class CapturedErrors {
  public:
    CapturedErrors() : m_file(std::tmpfile()), m_saved(::dup(STDERR_FILENO)) {
        std::fflush(stderr);
        ::dup2(::fileno(m_file), STDERR_FILENO);
    }
    ~CapturedErrors() {
        std::fflush(stderr);
        ::dup2(m_saved, STDERR_FILENO);
        ::close(m_saved);
        std::fclose(m_file);
    }
    std::string text() {
        std::fflush(stderr);
        std::string out(static_cast<size_t>(::lseek(::fileno(m_file), 0, SEEK_END)), '\0');
        ::pread(::fileno(m_file), out.data(), out.size(), 0);
        return out;
    }

  private:
    FILE* m_file;
    int m_saved;
};

std::size_t count_of(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

// A mapping whose name no computer can have is never listed (nor reached, whatever it maps to), and
// the process says so once.
} // namespace

TEST(NetServerEnum, NamesThatCanNeverBeReachedAreLeftOutAndSaidOnce) {
    TwoComputers computers;
    for (const char* name : {"Bad Name", "-oProxyCommand=x", "GOODPC", ".hidden", "tab\tpc"})
        TwoComputers::map_value(name, "Host", "127.0.0.1");
    CapturedErrors errors;
    EXPECT_EQ(list().names, (Names{"HOMEPC", "FARPC", "GOODPC"}));
    EXPECT_EQ(list(100).names, (Names{"HOMEPC", "FARPC", "GOODPC"}));
    std::string said = errors.text();
    for (const char* shown : {"\\Bad Name is no computer name", "\\-oProxyCommand=x is no computer name",
                              "\\.hidden is no computer name", "\\tab\\x09pc is no computer name"})
        EXPECT_EQ(count_of(said, shown), 1u) << said;
    EXPECT_EQ(count_of(said, "GOODPC"), 0u) << said;
    for (const char* name : {"\\\\Bad Name", "-oProxyCommand=x"}) {
        EXPECT_EQ(OpenSCManagerA(name, nullptr, SC_MANAGER_CONNECT), nullptr);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BAD_NETPATH)) << name;
    }
    EXPECT_TRUE(computers.shell_starts().empty());
}

TEST(NetServerEnum, ShortPreferredLengthResumesWhereItStopped) {
    TwoComputers computers;
    TwoComputers::map_value("THIRDPC", "Host", "thirdpc");
    // Room for one fixed record and 20 bytes of strings: "HOMEPC" takes 14 bytes as UTF-16 with
    // its terminator, and a second record no longer fits.
    Listing first = list(101, SV_TYPE_NT, nullptr, sizeof(SERVER_INFO_101) + 20);
    EXPECT_EQ(first.status, static_cast<DWORD>(ERROR_MORE_DATA));
    EXPECT_EQ(first.names, Names{"HOMEPC"});
    // The total counts the whole list, not the single entry returned.
    EXPECT_EQ(first.total, 3u);
    // Handing the resume value back continues at the second entry, so nothing is repeated or left
    // out.
    Listing rest = list(101, SV_TYPE_NT, nullptr, MAX_PREFERRED_LENGTH, first.resume);
    EXPECT_EQ(rest.status, static_cast<DWORD>(NERR_Success));
    EXPECT_EQ(rest.names, (Names{"FARPC", "THIRDPC"}));
}

TEST(NetServerEnum, RefusesWhatItCannotList) {
    TwoComputers computers;
    EXPECT_EQ(list(102).status, static_cast<DWORD>(ERROR_INVALID_LEVEL));
    EXPECT_EQ(list(101, SV_TYPE_NT, u"OTHERDOMAIN").status,
              static_cast<DWORD>(ERROR_NO_BROWSER_SERVERS_FOUND));
    // FARPC is a known computer, but asking it for its own list is refused, unlike naming the
    // local computer as the server.
    EXPECT_EQ(list(101, SV_TYPE_NT, nullptr, MAX_PREFERRED_LENGTH, 0, u"\\\\FARPC").status,
              static_cast<DWORD>(ERROR_NOT_SUPPORTED));
    // A type that no listed computer has is a filter without matches, so only the empty list is
    // checked and not a status.
    EXPECT_TRUE(list(101, 0x4u /* SQL servers */).names.empty());
    EXPECT_EQ(NetServerEnum(nullptr, 101, nullptr, MAX_PREFERRED_LENGTH, nullptr, nullptr, SV_TYPE_NT,
                            nullptr, nullptr),
              static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST(NetServerEnum, NoDaemonGivesAnErrorAndNoBuffer) {
    char pattern[] = "/tmp/ntsys-nodaemon-XXXXXX";
    // A fresh, empty directory as the root makes sure that no daemon of another test is reached.
    std::string root = ::mkdtemp(pattern);
    ::setenv("NTSYS_ROOT", root.c_str(), 1);
    Listing listing = list();
    EXPECT_NE(listing.status, static_cast<DWORD>(NERR_Success));
    EXPECT_TRUE(listing.names.empty());
    ::rmdir(root.c_str());
}
