#include "daemon/scm/scm_events.h"

#include "core/log.h"
#include "core/system.h"
#include "core/system_messages.h"
#include "daemon/eventlog/eventlog_service.h"
#include "daemon/scm/service_store.h"

namespace ntsys::daemon {

void ScmEvents::register_source(ServiceStore& store) {
    std::string own = system::executable_path();
    std::string message_file = own.substr(0, own.rfind('/') + 1) + "ServiceEvents.dll";
    if (auto registered = store.register_event_source(source, message_file); registered.is_error())
        log::warning("cannot register the message file of " + std::string(source) + ": " +
                     registered.error().to_string());
}

std::string ScmEvents::error_text(DWORD error) {
    const char* text = kernel::system_message_text(error);
    if (!text)
        return std::to_string(error);
    std::string line = text;
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.pop_back();
    return line;
}

void ScmEvents::report(DWORD event_id, WORD type, std::vector<std::string> strings) {
    EventEntry entry;
    entry.log_name = "System";
    entry.source = source;
    entry.type = type;
    entry.event_id = event_id;
    entry.strings = std::move(strings);
    if (auto written = m_eventlog.write_entry(entry); written.is_error())
        log::warning("cannot write to the System log: " + written.error().to_string());
}

} // namespace ntsys::daemon
