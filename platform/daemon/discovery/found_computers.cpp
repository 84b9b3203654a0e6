/*
 * Checks the answers peers send and keeps the good ones in a map keyed by interface and upper-case
 * name. An add first drops silent entries, then either refreshes the known entry or makes a new
 * one if the total and per-address limits allow it. Reading applies the same silence limit without
 * erasing, so a stale entry is hidden at once and leaves the map at the next valid add. The public
 * methods take the mutex; the private helpers count on their caller holding it.
 */
#include "daemon/discovery/found_computers.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <set>

namespace ntsys::daemon {

namespace {

std::string upper(std::string_view text) {
    std::string result(text);
    // toupper is undefined for negative values other than EOF, so each char goes through unsigned
    // char first.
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

bool FoundComputers::add(int interface, std::string_view name, std::string_view host, unsigned port,
                         Clock::time_point now) {
    if (!valid_found_name(name) || !valid_address(host) || port == 0 || port > 65535)
        return false;
    FoundComputer computer{upper(name), std::string(host), static_cast<std::uint16_t>(port)};
    std::lock_guard lock(m_mutex);
    // Expiring first frees a name whose holder fell silent: the lookup below then misses it, and
    // another address may take it.
    expire(now);
    auto key = std::make_pair(interface, computer.name);
    auto known = m_found.find(key);
    if (known != m_found.end()) {
        // Another address answering for a computer that still answers is not that computer.
        if (known->second.computer.host != computer.host)
            return false;
        known->second = {std::move(computer), now};
        return true;
    }
    // With 8 names kept from an address a ninth is refused, but one of those 8 heard on a second
    // interface counts only 7 others and is kept.
    if (m_found.size() >= most || names_from(computer.host, computer.name) >= most_per_address)
        return false;
    m_found.emplace(std::move(key), Entry{std::move(computer), now});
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

void FoundComputers::expire(Clock::time_point now) {
    std::erase_if(m_found, [&](const auto& item) { return now - item.second.heard > silence_limit; });
}

std::size_t FoundComputers::names_from(const std::string& host, const std::string& name) const {
    // A name heard on two links counts once.
    std::set<std::string> names;
    for (const auto& [key, entry] : m_found)
        if (entry.computer.host == host && key.second != name)
            names.insert(key.second);
    return names.size();
}

std::vector<FoundComputer> FoundComputers::list(Clock::time_point now) const {
    // The first entry for a name wins, and m_found is ordered by interface: a name heard on 1 and
    // 2 is listed with the address from 1.
    std::map<std::string, FoundComputer> by_name;
    {
        std::lock_guard lock(m_mutex);
        for (const auto& [key, entry] : m_found)
            if (now - entry.heard <= silence_limit)
                by_name.try_emplace(entry.computer.name, entry.computer);
    }
    std::vector<FoundComputer> computers;
    computers.reserve(by_name.size());
    for (auto& [name, computer] : by_name)
        computers.push_back(std::move(computer));
    return computers;
}

} // namespace ntsys::daemon
