#include "daemon/scm/scm_events.h"

#include "core/log.h"
#include "core/system.h"
#include "core/system_messages.h"
#include "daemon/eventlog/eventlog_service.h"
#include "daemon/scm/service_store.h"

namespace ntsys::daemon {

namespace {

// A message file built beside ntsysd.
std::string beside_daemon(const char* file) {
    std::string own = system::executable_path();
    return own.substr(0, own.rfind('/') + 1) + file;
}

} // namespace

void ScmEvents::register_source(ServiceStore& store) {
    if (auto registered = store.register_event_source("System", source, beside_daemon("ServiceEvents.dll"));
        registered.is_error())
        log::warning("cannot register the message file of " + std::string(source) + ": " +
                     registered.error().to_string());
}

void ScmEvents::register_output_source(ServiceStore& store, const std::string& service) {
    if (auto registered =
            store.register_event_source("Application", service, beside_daemon("ServiceOutput.dll"));
        registered.is_error())
        log::warning("cannot register the message file of " + service + ": " +
                     registered.error().to_string());
}

std::string ScmEvents::error_text(DWORD error) {
    const char* text = kernel::system_message_text(error);
    if (!text)
        return std::to_string(error);
    std::string line = text;
    // The text is inserted inside a longer message, so its trailing line breaks are cut.
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.pop_back();
    return line;
}

void ScmEvents::report(DWORD event_id, WORD type, std::vector<std::string> strings) {
    StoredEntry entry;
    entry.log = "System";
    entry.source = source;
    entry.type = type;
    entry.event_id = event_id;
    entry.strings = std::move(strings);
    if (auto written = m_eventlog.write_entry(std::move(entry)); written.is_error())
        log::warning("cannot write to the System log: " + written.error().to_string());
}

} // namespace ntsys::daemon
