/*
 * Builds a network of test computers and tears it down again: a hub namespace holding a bridge, a
 * namespace for each computer joined to it by a veth pair, one for HOMEPC's Avahi, and a link to
 * this process. The constructor starts the daemons in turn, then each computer's network, sshd and
 * Avahi on a thread of its own, and last writes the ssh client's files, which need the keys made
 * by then. A failure is kept as text in m_problem and stops the later stages, so check problem()
 * before using the fleet. Loss is made by nftables in the computer's namespace, delay by rewiring
 * its port in the hub.
 */
#include "testing/fleet.h"

#include "testing/two_computers.h"

#include <ntsys/kernel.h>
#include <ntsys/reg_key.h>
#include <ntsys/registry.h>
#include <ntsys/sc_handle.h>
#include <ntsys/scm.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>

namespace ntsys::testing {

namespace {

constexpr const char* ip = "/usr/sbin/ip";
constexpr const char* nft = "/usr/sbin/nft";
// Address .1 is this process's end of the link and .254 is HOMEPC's, so a 253rd computer (index
// 252) would collide with HOMEPC.
constexpr unsigned largest = 250; // Addresses .2 to .251 of the fleet's /24.

// The first word is the program, so the list must not be empty. Only exit code 0 counts as
// success, and the output is dropped.
bool run(const std::vector<std::string>& arguments) {
    return run_program(arguments[0], {arguments.begin() + 1, arguments.end()}).exit_code == 0;
}

// A setting that cannot be read counts as 0, which makes fleet_skip_reason report it as too low
// rather than let it pass.
unsigned long long sysctl_number(const std::string& path) {
    std::string text = read_text_file("/proc/sys/" + path);
    return text.empty() ? 0 : std::strtoull(text.c_str(), nullptr, 10);
}

// The cast to unsigned char matters: tolower is undefined for the negative values a plain char can
// hold.
std::string lower(std::string text) {
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// nftables rules on the computer's own end: a table of the fault's own, so healing removes it whole.
bool set_rules(const NetworkNamespace& space, const std::string& verdict) {
    // The old table goes first because loading a table of the same name would add to its chains:
    // two calls of lose would then both drop packets. So the newest fault replaces the one before,
    // and an empty verdict leaves none. The result of the delete is ignored, so healing a computer
    // that had no fault succeeds too.
    std::vector<std::string> words = space.exec_prefix();
    words.insert(words.end(), {nft, "delete", "table", "inet", "ntsys_fault"});
    run_program(words[0], {words.begin() + 1, words.end()}); // Absent at first.
    if (verdict.empty())
        return true;
    // The verdict stands in both chains, so a fault acts on arriving and on leaving packets alike.
    std::string rules = "table inet ntsys_fault {\n"
                        " chain in { type filter hook input priority 0; " +
                        verdict +
                        " }\n"
                        " chain out { type filter hook output priority 0; " +
                        verdict + " }\n}\n";
    words = space.exec_prefix();
    // nft reads the rules from its standard input, which the shell's pipe supplies. They travel as
    // $1 rather than inside the script, so their quotes and braces are not parsed by the shell.
    // The pipe's exit code is that of nft, its last command, so a rejected rule makes this return
    // false.
    words.insert(words.end(),
                 {"/bin/sh", "-c", "printf '%s' \"$1\" | " + std::string(nft) + " -f -", "sh", rules});
    return run(words);
}

} // namespace

// The constructor fills in instance, and start_computer the rest. Members are destroyed from the
// bottom up, so Avahi and sshd go before the namespace they run in, and Avahi before the instance
// whose bus it uses.
struct Fleet::Computer {
    std::unique_ptr<TestInstance> instance;
    std::unique_ptr<NetworkNamespace> space;
    std::string address;
    std::unique_ptr<FarSshd> sshd;
    std::unique_ptr<TestAvahi> avahi;
};

std::string fleet_skip_reason(unsigned count) {
    if (std::string reason = network_namespace_skip_reason(); !reason.empty())
        return reason;
    if (std::string reason = far_network_skip_reason(); !reason.empty())
        return reason;
    if (std::string reason = avahi_skip_reason(); !reason.empty())
        return reason;
    if (count > largest)
        return "a fleet has at most " + std::to_string(largest) + " computers";
    // Every computer hears every other's multicast: the neighbour tables, shared by all namespaces,
    // hold about count squared entries. Each computer's bus, Avahi and daemon take inotify instances.
    unsigned long long neighbours = (count + 2ull) * (count + 2ull) + 256;
    // The bridge also carries this process and HOMEPC, hence count + 2 above. Ten computers need
    // 12 * 12 + 256 = 400 neighbour entries and 4 * 10 + 64 = 104 inotify instances; 250 computers
    // need 63760 and 1064.
    unsigned long long instances = 4ull * count + 64;
    for (auto [path, need] :
         {std::pair<std::string, unsigned long long>{"net/ipv4/neigh/default/gc_thresh3", neighbours},
          {"net/ipv4/neigh/default/gc_thresh2", neighbours},
          {"fs/inotify/max_user_instances", instances}}) {
        unsigned long long have = sysctl_number(path);
        // Only the first limit that is too low is named, so after raising it the next run may name
        // another. The slashes of the path become the dots of the sysctl name, ready to paste into
        // a shell.
        if (have < need) {
            std::string name = path;
            std::replace(name.begin(), name.end(), '/', '.');
            return "a fleet of " + std::to_string(count) + " computers needs " + name +
                   " >= " + std::to_string(need) + " (it is " + std::to_string(have) + "): sysctl -w " +
                   name + "=" + std::to_string(need);
        }
    }
    return {};
}

// Kept apart from fleet_skip_reason so that tests without faults still run where nft is not
// installed.
std::string fleet_fault_skip_reason() {
    return ::access(nft, X_OK) == 0 ? std::string() : "needs nftables for network faults";
}

std::string fleet_delay_skip_reason() {
    return ::access("/usr/bin/vde_switch", X_OK) == 0 && ::access("/usr/bin/wirefilter", X_OK) == 0
               ? std::string()
               : "needs vde-switch and vde-wirefilter for delay";
}

Fleet::Fleet(unsigned count, const std::string& folder) : m_folder(folder) {
    int pid = static_cast<int>(::getpid());
    // The subnet comes from the process id, so that fleets running side by side seldom share one.
    // The second number stays within 50 to 99: process 12345 gives 12345 / 256 = 48 and 12345 %
    // 256 = 57, so "10.98.57.".
    m_subnet = "10." + std::to_string(50 + (pid / 256) % 50) + "." + std::to_string(pid % 256) + ".";
    ::mkdir(m_folder.c_str(), 0755);
    m_hub = std::make_unique<NetworkNamespace>("hub");
    m_home = std::make_unique<NetworkNamespace>("home");
    std::string hub = m_hub->name();
    // This end lies in the namespace the test runs in, which other fleets may share, so its name
    // carries the process id. The names br0, up0 and home can be fixed because they exist only
    // inside the hub. At most nine characters, it fits the kernel's limit of 15 for an interface
    // name.
    std::string root_device = "nf" + std::to_string(pid % 1000000) + "r";
    // The bridge floods multicast to every port, as a plain switch does.
    if (!m_hub->ready() || !m_home->ready() ||
        !run({ip, "-n", hub, "link", "add", "br0", "type", "bridge", "mcast_snooping", "0"}) ||
        !run({ip, "-n", hub, "link", "set", "br0", "up"}) ||
        !run({ip, "link", "add", root_device, "type", "veth", "peer", "name", "up0", "netns", hub}) ||
        !run({ip, "-n", hub, "link", "set", "up0", "master", "br0", "up"}) ||
        !run({ip, "addr", "add", m_subnet + "1/24", "dev", root_device}) ||
        !run({ip, "link", "set", root_device, "up"}) ||
        !run({ip, "-n", hub, "link", "add", "home", "type", "veth", "peer", "name", "eth0", "netns",
              m_home->name()}) ||
        !run({ip, "-n", hub, "link", "set", "home", "master", "br0", "up"}) ||
        !run({ip, "-n", m_home->name(), "addr", "add", m_subnet + "254/24", "dev", "eth0"}) ||
        !run({ip, "-n", m_home->name(), "link", "set", "eth0", "multicast", "on", "up"})) {
        m_problem = "the fleet's bridge could not be made";
        return;
    }
    // The daemons first, one at a time: each instance points NTSYS_ROOT at itself.
    for (unsigned i = 0; i < count; ++i) {
        auto computer = std::make_unique<Computer>();
        computer->instance =
            std::make_unique<TestInstance>(std::vector<std::string>{"--computer-name", name(i)});
        if (!computer->instance->running()) {
            m_problem = name(i) + "'s daemon did not start";
            return;
        }
        // Opened after this instance started, while NTSYS_ROOT names it, so the services and the
        // registry value below land in this computer and not in the one before.
        ScHandle manager(OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
        for (unsigned s = 1; s <= services_each; ++s) {
            std::string service = "FleetService" + std::to_string(s);
            // The quotes keep a program path with spaces in one piece.
            std::string command = "\"" + program_path("ntsys_test_service") + "\" --name " + service;
            ScHandle created(CreateServiceA(manager.get(), service.c_str(), service.c_str(),
                                            SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                                            SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, command.c_str(),
                                            nullptr, nullptr, nullptr, nullptr, nullptr));
            if (!created) {
                m_problem = name(i) + "'s services could not be made: " + std::to_string(GetLastError());
                return;
            }
        }
        // A value that says whose registry answered.
        RegKey key;
        // The size given below counts the terminating null, which belongs to REG_SZ data: nine
        // bytes for FLEET001.
        std::string own = name(i);
        if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\Fleet", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                            key.put(), nullptr) != ERROR_SUCCESS ||
            RegSetValueExA(key.get(), "Name", 0, REG_SZ, reinterpret_cast<const BYTE*>(own.c_str()),
                           static_cast<DWORD>(own.size() + 1)) != ERROR_SUCCESS) {
            m_problem = own + "'s registry did not take its name";
            return;
        }
        // Added only when its daemon, services and registry value are in place. The vector must
        // not grow once the threads below run, because they hold references into it.
        m_computers.push_back(std::move(computer));
    }
    // Made last so that NTSYS_ROOT ends up at HOMEPC, where the settings and mappings written
    // later belong.
    m_local = std::make_unique<TestInstance>(std::vector<std::string>{"--computer-name", local_name});
    // Their networks, sshd and Avahi side by side, each started by a thread of its own that waits
    // for its start. The programs die with the thread that started them (their parent-death
    // signal), so each thread stays until the fleet ends.
    std::vector<std::future<std::string>> starts;
    // One promise releases every starter: each thread holds its own copy of the shared future and
    // waits on it.
    std::shared_future<void> stop = m_stop.get_future().share();
    for (unsigned i = 0; i < count; ++i) {
        // Shared because the thread's lambda captures by copy and a promise cannot be copied.
        auto started = std::make_shared<std::promise<std::string>>();
        starts.push_back(started->get_future());
        m_starters.emplace_back([this, i, started, stop] {
            // The result is handed over before the wait. The other way round, the constructor
            // would wait for a result while the thread waited for the destructor.
            started->set_value(start_computer(i));
            stop.wait();
        });
    }
    // Every result is collected even after a failure, so no computer is still starting when the
    // constructor returns. The problem kept is that of the lowest index.
    for (unsigned i = 0; i < count; ++i) {
        std::string problem = starts[i].get();
        if (!problem.empty() && m_problem.empty())
            m_problem = name(i) + " did not start: " + problem;
    }
    if (!m_problem.empty())
        return;
    // Started by the constructing thread itself, so that thread has to outlive the fleet just as
    // the starters do.
    m_home_avahi = std::make_unique<TestAvahi>(*m_home, "eth0", lower(local_name), m_local->bus_socket(),
                                               m_local->root());
    if (!m_home_avahi->ready())
        m_problem = "HOMEPC's Avahi did not start: " + m_home_avahi->log();
    else if (!write_client_files())
        m_problem = "the ssh client's files or settings could not be written";
}

Fleet::~Fleet() {
    // This must come before the joins, since the starters wait for it and would otherwise never
    // end. Their end also ends the sshd and Avahi programs they started.
    m_stop.set_value();
    for (auto& starter : m_starters)
        starter.join();
    m_home_avahi.reset();
    m_local.reset();
    m_computers.clear();
    m_home.reset();
    // The hub goes last, as the other links are plugged into it. When a namespace disappears the
    // kernel removes its veth ends together with their peers, this process's end included.
    m_hub.reset();
}

std::string Fleet::name(unsigned index) {
    char text[16];
    std::snprintf(text, sizeof(text), "FLEET%03u", index + 1);
    return text;
}

// Throws std::out_of_range for an index past the last computer. The address is empty until
// start_computer has run.
const std::string& Fleet::address(unsigned index) const {
    return m_computers.at(index)->address;
}

std::string Fleet::start_computer(unsigned index) {
    // Runs on the computer's own starter thread, side by side with the others. It changes only its
    // own element and only reads what is shared, so no lock is needed.
    Computer& computer = *m_computers[index];
    std::string folder = m_folder + "/" + name(index);
    ::mkdir(folder.c_str(), 0755);
    computer.space = std::make_unique<NetworkNamespace>("f" + std::to_string(index));
    // Index 0 gets .2 and index 249 gets .251.
    computer.address = m_subnet + std::to_string(index + 2);
    std::string hub = m_hub->name();
    // The port's name in the hub; delay builds the same name to find the port again.
    std::string port = "c" + std::to_string(index);
    std::string space = computer.space->name();
    if (!computer.space->ready() ||
        !run({ip, "-n", hub, "link", "add", port, "type", "veth", "peer", "name", "eth0", "netns", space}) ||
        !run({ip, "-n", hub, "link", "set", port, "master", "br0", "up"}) ||
        !run({ip, "-n", space, "addr", "add", computer.address + "/24", "dev", "eth0"}) ||
        !run({ip, "-n", space, "link", "set", "eth0", "multicast", "on", "up"}))
        return "its namespace or link could not be made";
    computer.sshd = std::make_unique<FarSshd>(*computer.space, computer.address, folder);
    if (!computer.sshd->ready())
        return "its sshd does not listen: " + read_text_file(folder + "/sshd.log");
    computer.avahi = std::make_unique<TestAvahi>(*computer.space, "eth0", lower(name(index)),
                                                 computer.instance->bus_socket(), folder);
    if (!computer.avahi->ready())
        return "its Avahi did not start: " + computer.avahi->log();
    return {};
}

// One client key for every computer (the first computer's, authorised on all of them) and one
// known_hosts naming each host key by address and by the name a found computer is reached as.
bool Fleet::write_client_files() {
    std::string first = m_folder + "/" + name(0);
    // Every computer's sshd must be up before this, because the key files read here are in the
    // folders handed to FarSshd.
    std::string client_key = read_text_file(first + "/client_key.pub");
    std::ofstream known(m_folder + "/known_hosts");
    for (unsigned i = 0; i < size(); ++i) {
        std::string folder = m_folder + "/" + name(i);
        // Appending keeps the keys that are already authorised there.
        std::ofstream(folder + "/authorized_keys", std::ios::app) << client_key;
        std::ifstream host_key(folder + "/host_key.pub");
        std::string type, key;
        host_key >> type >> key;
        known << address(i) << "," << lower(name(i)) << " " << type << " " << key << "\n";
    }
    // Closing flushes the file, so a failed write shows in the stream's state tested below.
    known.close();
    // IdentitiesOnly stops ssh from offering an agent's keys, and the empty global file keeps the
    // machine's own known hosts out of the test.
    std::ofstream(m_folder + "/ssh_config") << "IdentityFile " << first << "/client_key\n"
                                            << "IdentitiesOnly yes\n"
                                            << "UserKnownHostsFile " << m_folder << "/known_hosts\n"
                                            << "GlobalKnownHostsFile /dev/null\n";
    return static_cast<bool>(known) && TwoComputers::set_setting("RemoteShell", "/usr/bin/ssh") &&
           TwoComputers::set_setting("RemoteShellConfig", m_folder + "/ssh_config");
}

bool Fleet::map_all() {
    // Stops at the first value that cannot be written, leaving the earlier computers mapped.
    for (unsigned i = 0; i < size(); ++i) {
        if (!TwoComputers::map_value(name(i), "Host", address(i)) ||
            !TwoComputers::map_value(name(i), "User", "root") ||
            !TwoComputers::map_value(name(i), "Root", m_computers[i]->instance->root()) ||
            !TwoComputers::map_value(name(i), "Program", program_path("ntsysd")))
            return false;
    }
    return true;
}

bool Fleet::cut_off(unsigned index) {
    // With no rule in the chains the policy decides, so every packet is dropped without a reply:
    // the other side sees silence, not a refused connection.
    return set_rules(*m_computers.at(index)->space, "policy drop;");
}

bool Fleet::lose(unsigned index, unsigned percent) {
    // The draw is from 0 to 99, so 10 drops the draws 0 to 9. Each direction draws for itself: at
    // 10 percent, a request and its answer both get through about 81 times in 100.
    return set_rules(*m_computers.at(index)->space,
                     "numgen random mod 100 < " + std::to_string(percent) + " drop;");
}

bool Fleet::delay(unsigned index, unsigned ms) {
    // In the hub: the computer's port moves to a bridge of its own with tap A; tap B joins the
    // fleet's bridge; a VDE hub on A and wirefilter between it and B carry the packets, late.
    std::string hub = m_hub->name();
    std::string n = std::to_string(index);
    // The names carry the index because the bridges and taps of all delayed computers lie together
    // in the hub.
    std::string own = "d" + n, a = "ta" + n, b = "tb" + n;
    std::string folder = m_folder + "/" + name(index) + "/vde"; // vde_switch makes it.
    std::vector<std::string> in_hub = m_hub->exec_prefix();
    // The words after "sh" become $1 to $4: tap A, the switch's socket folder, tap B and the
    // delay. The endless sleep holds wirefilter's standard input open, and setsid detaches the
    // pair so that this command returns at once.
    in_hub.insert(
        in_hub.end(),
        {"/bin/sh", "-c",
         "vde_switch --daemon --hub --tap \"$1\" --sock \"$2\" </dev/null >\"$2.switch.log\" 2>&1 && "
         "setsid -f sh -c \"sleep infinity | wirefilter -v $2:tap://$3 -d $4\" "
         "</dev/null >\"$2.wirefilter.log\" 2>&1",
         "sh", a, folder, b, std::to_string(ms)});
    // The taps must exist before the programs that attach to them, so those start last. A second
    // call for the same computer fails at this first command, because the bridge already exists,
    // and the first delay stays.
    return run({ip, "-n", hub, "link", "add", own, "type", "bridge"}) &&
           run({ip, "-n", hub, "link", "set", own, "up"}) &&
           run({ip, "-n", hub, "tuntap", "add", "dev", a, "mode", "tap"}) &&
           run({ip, "-n", hub, "tuntap", "add", "dev", b, "mode", "tap"}) &&
           run({ip, "-n", hub, "link", "set", "c" + n, "master", own}) &&
           run({ip, "-n", hub, "link", "set", a, "master", own, "up"}) &&
           run({ip, "-n", hub, "link", "set", b, "master", "br0", "up"}) && run(in_hub);
}

bool Fleet::heal(unsigned index) {
    // Removes loss or a cut only; a delay lies in the hub and stays.
    return set_rules(*m_computers.at(index)->space, "");
}

} // namespace ntsys::testing
