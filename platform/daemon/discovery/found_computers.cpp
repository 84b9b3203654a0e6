/*
 * Checks what peers answered and keeps what passes in a map ordered by interface and upper-case
 * name. Adding, removing, clearing and listing share one mutex, so they may run on different
 * threads. Listing folds the interfaces together and returns copies, which later changes do not
 * touch.
 */
#include "found_computers.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>

namespace ntsys::daemon {

namespace {

std::string upper(std::string_view text) {
    std::string result(text);
    // The cast matters because toupper is undefined for negative values other than EOF, and a
    // plain char may be negative.
    for (char& c : result)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return result;
}

bool valid_address(std::string_view host) {
    if (host.empty() || host.size() > 15)
        return false;
    std::string text(host);
    in_addr address{};
    return ::inet_pton(AF_INET, text.c_str(), &address) == 1;
}

} // namespace

bool valid_found_name(std::string_view name) {
    if (name.empty() || name.size() > 15 || name[0] == '-')
        return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_';
    });
}

bool FoundComputers::add(int interface, std::string_view name, std::string_view host, unsigned port) {
    if (!valid_found_name(name) || !valid_address(host) || port == 0 || port > 65535)
        return false;
    FoundComputer computer{upper(name), std::string(host), static_cast<std::uint16_t>(port)};
    std::lock_guard lock(m_mutex);
    auto key = std::make_pair(interface, computer.name);
    auto known = m_found.find(key);
    // Comes before the limit, so a known computer can still change its address or port when the
    // map is full.
    if (known != m_found.end()) {
        known->second = std::move(computer);
        return true;
    }
    if (m_found.size() >= most)
        return false;
    m_found.emplace(std::move(key), std::move(computer));
    return true;
}

void FoundComputers::remove(int interface, std::string_view name) {
    std::lock_guard lock(m_mutex);
    m_found.erase(std::make_pair(interface, upper(name)));
}

void FoundComputers::clear() {
    std::lock_guard lock(m_mutex);
    m_found.clear();
}

std::vector<FoundComputer> FoundComputers::list() const {
    std::map<std::string, FoundComputer> by_name;
    {
        std::lock_guard lock(m_mutex);
        // The map runs by interface first and try_emplace keeps the first entry, so a name heard
        // on interfaces 2 and 3 is listed as interface 2 gave it.
        for (const auto& [key, computer] : m_found)
            by_name.try_emplace(computer.name, computer);
    }
    std::vector<FoundComputer> computers;
    computers.reserve(by_name.size());
    for (auto& [name, computer] : by_name)
        computers.push_back(std::move(computer));
    return computers;
}

} // namespace ntsys::daemon
