// The manager's entries in the System log, under its own source.
#pragma once

#include <ntsys/types.h>

#include <string>
#include <vector>

namespace ntsys::daemon {

class EventLogService;
class ServiceStore;

class ScmEvents {
  public:
    explicit ScmEvents(EventLogService& eventlog) : m_eventlog(eventlog) {}

    // The viewer shows the entries through the message file built beside the daemon.
    void register_source(ServiceStore& store);
    // Names the output message file for an ordinary program's source in the Application log.
    void register_output_source(ServiceStore& store, const std::string& service);
    EventLogService& eventlog() { return m_eventlog; }
    // Call with none of the service manager's locks held: the log is written at once.
    void report(DWORD event_id, WORD type, std::vector<std::string> strings);
    // An error's text for an entry's insertion string: the system's, else its number.
    static std::string error_text(DWORD error);

  private:
    static constexpr const char* source = "Service Control Manager";
    EventLogService& m_eventlog; // Where the entries go.
};

} // namespace ntsys::daemon
