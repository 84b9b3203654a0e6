#include "daemon/scm/drivers.h"

#include <strings.h>
#include <sys/utsname.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

namespace ntsys::daemon {

namespace {

// Module names use "_" where file names may have "-".
std::string module_key(std::string name) {
    // Applied both when the table is filled and when it is searched, so the two spellings meet.
    std::replace(name.begin(), name.end(), '-', '_');
    return name;
}

// modules.dep maps each module file to its dependencies; read once, it gives every module's file.
const std::map<std::string, std::string>& module_files() {
    static std::once_flag once;
    static std::map<std::string, std::string> files;
    // Runs once even with several threads calling. If uname fails or the file can't be read, the
    // table stays empty and modules are listed without a path.
    std::call_once(once, [] {
        utsname names{};
        if (::uname(&names) != 0)
            return;
        std::string folder = std::string("/lib/modules/") + names.release + "/";
        std::ifstream dep(folder + "modules.dep");
        for (std::string line; std::getline(dep, line);) {
            // A line starting "kernel/fs/ext4/ext4.ko.xz:" gives that path as the file and "ext4"
            // as the base, whatever compression suffix follows ".ko". Relative paths get the
            // folder in front.
            std::string file = line.substr(0, line.find(':'));
            std::string base = file.substr(file.rfind('/') + 1);
            base = base.substr(0, base.find(".ko"));
            files.emplace(module_key(base), file.empty() || file[0] == '/' ? file : folder + file);
        }
    });
    return files;
}

DriverEntry make_driver(const std::string& name, DWORD type, DWORD start_type, const std::string& path,
                        DWORD state) {
    DriverEntry driver;
    driver.name = name;
    driver.config.type = type;
    driver.config.start_type = start_type;
    driver.config.error_control = SERVICE_ERROR_NORMAL;
    driver.config.binary_path = path;
    driver.config.display_name = name;
    driver.status.dwServiceType = type;
    driver.status.dwCurrentState = state;
    return driver;
}

// A module being unloaded is on its way to stopped.
void add_modules(std::map<std::string, DriverEntry>& drivers) {
    std::ifstream modules("/proc/modules");
    for (std::string line; std::getline(modules, line);) {
        std::istringstream fields(line);
        std::string name, size, uses, users, state;
        fields >> name >> size >> uses >> users >> state;
        if (name.empty())
            continue;
        auto file = module_files().find(module_key(name));
        // Any other state, including that of a module still loading, counts as running.
        DWORD current = state == "Unloading" ? SERVICE_STOP_PENDING : SERVICE_RUNNING;
        drivers[name] = make_driver(name, SERVICE_KERNEL_DRIVER, SERVICE_DEMAND_START,
                                    file == module_files().end() ? std::string() : file->second, current);
    }
}

void add_file_systems(std::map<std::string, DriverEntry>& drivers) {
    std::ifstream file_systems("/proc/filesystems");
    for (std::string line; std::getline(file_systems, line);) {
        // Lines read "nodev", tab, name, or just tab, name; the part after the tab is the name in
        // both.
        std::string name = line.substr(line.find('\t') + 1);
        if (name.empty())
            continue;
        // Relies on add_modules having run: a file system with a module's exact name takes over
        // its entry, keeping the path and demand start. One without is taken as built in and
        // starts with the system.
        auto module = drivers.find(name);
        bool loadable = module != drivers.end();
        std::string path = loadable ? module->second.config.binary_path : std::string();
        drivers[name] =
            make_driver(name, SERVICE_FILE_SYSTEM_DRIVER,
                        loadable ? SERVICE_DEMAND_START : SERVICE_SYSTEM_START, path, SERVICE_RUNNING);
    }
}

} // namespace

std::vector<DriverEntry> list_drivers() {
    std::map<std::string, DriverEntry> drivers;
    add_modules(drivers);
    add_file_systems(drivers);
    std::vector<DriverEntry> sorted;
    sorted.reserve(drivers.size());
    for (auto& [name, driver] : drivers)
        sorted.push_back(std::move(driver));
    // The map's order puts capitals before small letters, hence the second sort.
    std::sort(sorted.begin(), sorted.end(), [](const DriverEntry& a, const DriverEntry& b) {
        return ::strcasecmp(a.name.c_str(), b.name.c_str()) < 0;
    });
    return sorted;
}

// Builds the whole list for each lookup, so the state is current but repeated calls are costly.
std::optional<DriverEntry> find_driver(const std::string& name) {
    for (auto& driver : list_drivers()) {
        if (::strcasecmp(driver.name.c_str(), name.c_str()) == 0)
            return driver;
    }
    return std::nullopt;
}

} // namespace ntsys::daemon
