// The discovery never holds up the daemon's stop, also when the message bus takes the connection
// and never answers it.
#include "core/fd.h"
#include "daemon/discovery/avahi_library.h"
#include "daemon/discovery/bus_connections.h"
#include "testing/test_instance.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>

#include <cstring>

using ntsys::Fd;
using ntsys::daemon::BusPlaces;
using ntsys::daemon::system_bus_places;
using ntsys::testing::TestInstance;

namespace {

// A bus that takes connections and never says a word.
class SilentBus {
  public:
    // The socket is non-blocking so that accepted() can be polled from the test without hanging.
    // The kernel completes connections up to the backlog on its own, so the daemon's connect
    // succeeds even before accept4 runs.
    explicit SilentBus(const std::string& path)
        : m_listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0)) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // Copying at most one byte less than the field into a zeroed address keeps the path
        // terminated.
        std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
        m_ready = ::bind(m_listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
                  ::listen(m_listener.get(), 8) == 0;
    }
    bool ready() const { return m_ready; }
    // Takes what came meanwhile; how many connections it holds.
    size_t accepted() {
        // Ends once no connection is waiting, as accept4 then returns -1 at once.
        for (int fd; (fd = ::accept4(m_listener.get(), nullptr, nullptr, SOCK_CLOEXEC)) >= 0;)
            m_held.emplace_back(fd);
        return m_held.size();
    }

  private:
    Fd m_listener;
    // Held open for the life of the bus: closing one would show the daemon a hang-up instead of
    // silence.
    std::vector<Fd> m_held;
    bool m_ready = false;
};

} // namespace

TEST(DiscoveryStop, ABusThatNeverAnswersDoesNotHoldUpTheStop) {
    if (!ntsys::daemon::avahi_library())
        GTEST_SKIP() << "needs the Avahi client library";
    TestInstance instance;
    // The silent bus has to listen on the instance's bus path before the daemon starts and looks
    // for it.
    instance.stop();
    SilentBus bus(instance.bus_socket());
    ASSERT_TRUE(bus.ready());
    ASSERT_TRUE(instance.start());
    // Without this wait the stop could come before the daemon has any connection to hang on, and
    // the test would prove nothing.
    ASSERT_TRUE(ntsys::testing::wait_until([&] { return bus.accepted() > 0; }, std::chrono::seconds(10)))
        << "the daemon never connected to the bus";
    int status = instance.stop_within(std::chrono::seconds(5));
    EXPECT_TRUE(status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wait status " << status;
    // The log line shows that the stop really went through the silent connection.
    EXPECT_NE(ntsys::testing::read_text_file(instance.root() + "/ntsysd.log")
                  .find("cutting the discovery's connection"),
              std::string::npos);
}

TEST(DiscoveryStop, TheBusIsFoundWhereItsAddressSays) {
    struct Case {
        const char* address;
        std::vector<std::string> paths;
        std::vector<std::string> abstract_names;
    };
    // Semicolons part the addresses and commas the keys of one address, so the fourth case gives
    // one abstract name and one path. Escapes need two hex digits in either case: %4A and %4a are
    // both 0x4A, "J". The signed and spaced cases catch a number parser that would accept "-1" or
    // " 1" as strtol does.
    const Case cases[] = {
        {nullptr, {"/var/run/dbus/system_bus_socket"}, {}},
        {"", {"/var/run/dbus/system_bus_socket"}, {}},
        {"unix:path=/tmp/a%20b", {"/tmp/a b"}, {}},
        {"unix:abstract=bus,guid=0123;unix:path=/run/bus", {"/run/bus"}, {"bus"}},
        {"tcp:host=localhost,port=1;unix:guid=1,path=/x", {"/x"}, {}},
        {"unix:path=/broken%2", {}, {}},
        {"unix:path=/bad%zz;unix:path=", {}, {}},
        {"unix:path=/Upper%4A%4a", {"/UpperJJ"}, {}},
        {"unix:path=/signed%-1;unix:path=/spaced% 1", {}, {}},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.address ? item.address : "(unset)");
        BusPlaces places = system_bus_places(item.address);
        EXPECT_EQ(places.paths, item.paths);
        EXPECT_EQ(places.abstract_names, item.abstract_names);
    }
}
