// The daemon's connections to the system message bus, found by where they lead, so that a stop can
// cut one that the client library waits on for a bus that accepted it and never answers.
#pragma once

#include <string>
#include <vector>

namespace ntsys::daemon {

// Where the system bus listens: the Unix socket paths and abstract names of a D-Bus address
// ("unix:path=...;unix:abstract=..."); other transports are left out.
struct BusPlaces {
    std::vector<std::string> paths;
    std::vector<std::string> abstract_names;
};

// address: DBUS_SYSTEM_BUS_ADDRESS, or null for the bus's usual place.
BusPlaces system_bus_places(const char* address);

// Shuts down every socket of this process connected to one of the places; how many. The socket is
// reached through a copy of its descriptor, so a number closed and reused meanwhile is never hit.
int cut_connections_to(const BusPlaces& places);

} // namespace ntsys::daemon
