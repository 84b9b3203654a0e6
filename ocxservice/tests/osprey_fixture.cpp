#include "osprey_fixture.h"

#include "testing/service_calls.h"

#include <ntsys/kernel.h>
#include <ntsys/registry.h>

#include <unistd.h>

#include <cstdlib>

using namespace ntsys::testing;

namespace {

const char kSettingKey[] = "System\\CurrentControlSet\\Services\\Osprey\\Parameters\\Time Interval";

} // namespace

std::string osprey_path() {
    return program_path("Osprey");
}

OspreyFixture::OspreyFixture() : ProgramFixture("ServiceControl.so") {}

ProgramResult OspreyFixture::run_osprey(const std::vector<std::string>& arguments) {
    return run_program(osprey_path(), arguments);
}

void OspreyFixture::install_and_start() {
    // A failed ASSERT leaves only this helper; the calling test goes on unless it checks for a
    // fatal failure itself.
    ASSERT_EQ(run_osprey({"-i"}).exit_code, 0);
    ProgramResult started = run_program(program_path("sc"), {"start", "Osprey", "--wait"});
    ASSERT_EQ(started.exit_code, 0) << started.output << started.errors;
    ASSERT_TRUE(wait_for_osprey_state(SERVICE_RUNNING)) << "state " << osprey_state();
}

DWORD osprey_state() {
    return service_status("Osprey").dwCurrentState;
}

bool wait_for_osprey_state(DWORD state, std::chrono::milliseconds deadline) {
    return wait_for_service_state("Osprey", state, deadline);
}

DWORD control_osprey(DWORD code) {
    return control_service("Osprey", code);
}

std::vector<std::string> osprey_texts(WORD type, DWORD id) {
    std::vector<std::string> texts;
    for (const EventEntry& entry : read_event_log()) {
        // Entries with no string or with several are skipped, so they never count as texts.
        if (entry.source == "Osprey" && entry.event_type == type && entry.event_id == id &&
            entry.strings.size() == 1)
            texts.push_back(entry.strings[0]);
    }
    return texts;
}

size_t count_starting(const std::string& prefix, WORD type, DWORD id) {
    size_t count = 0;
    for (const std::string& text : osprey_texts(type, id))
        count += text.starts_with(prefix);
    return count;
}

bool wait_for_count(const std::string& prefix, size_t count, std::chrono::milliseconds deadline, WORD type,
                    DWORD id) {
    // Reads the whole log again at each poll. It accepts more than the wanted count, since several
    // entries may arrive between two polls.
    return wait_until([&] { return count_starting(prefix, type, id) >= count; }, deadline);
}

std::string stored_interval() {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kSettingKey, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return "(none)";
    char value[256] = {};
    // One byte less than the zeroed buffer, so the text ends in a null even if the stored data has
    // none. A value over 255 bytes makes the query fail and reads as "(none)".
    DWORD size = sizeof value - 1, type = 0;
    LSTATUS status = RegQueryValueExA(key, "Seconds", nullptr, &type, reinterpret_cast<BYTE*>(value), &size);
    RegCloseKey(key);
    return status == ERROR_SUCCESS && type == REG_SZ ? std::string(value) : "(none)";
}

void store_interval(const std::string& value) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, kSettingKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                              nullptr),
              ERROR_SUCCESS);
    // The size counts the terminating null, as REG_SZ data should.
    RegSetValueExA(key, "Seconds", 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                   static_cast<DWORD>(value.size() + 1));
    RegCloseKey(key);
}
