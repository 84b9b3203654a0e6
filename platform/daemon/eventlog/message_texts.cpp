#include "daemon/eventlog/message_texts.h"

#include "core/system.h"
#include "daemon/registry/registry_service.h"
#include "kernel/elf_section.h"
#include "kernel/message_format.h"
#include "kernel/message_table.h"

#include <ntsys/kernel.h>
#include <ntsys/registry.h>

#include <sys/stat.h>

#include <cstdlib>
#include <optional>
#include <sstream>
#include <vector>

namespace ntsys::daemon {

namespace {

// A message file is a small library; anything larger is not read.
constexpr off_t most_file_size = 16 * 1024 * 1024;
// Files one value may name, and the longest text handed back.
constexpr std::size_t most_files = 16;
constexpr std::size_t most_text = 64 * 1024;

// A registered value, up to its first zero; empty when absent or not a string.
std::string registered(RegistryService& registry, const TextsRequest& request, const char* name) {
    std::string key = "System\\CurrentControlSet\\Services\\EventLog\\" + request.log + "\\" + request.source;
    auto value = registry.query_value(key, name);
    if (value.is_error() || (value.value().type != REG_SZ && value.value().type != REG_EXPAND_SZ))
        return {};
    return std::string(value.value().data.c_str());
}

// %NAME% from this daemon's environment, as the computer's own viewer would expand it.
std::string expanded(const std::string& text) {
    std::string result;
    for (std::size_t at = 0; at < text.size();) {
        std::size_t close = text[at] == '%' ? text.find('%', at + 1) : std::string::npos;
        const char* value = close != std::string::npos && close > at + 1
                                ? std::getenv(text.substr(at + 1, close - at - 1).c_str())
                                : nullptr;
        if (!value) {
            result += text[at++];
            continue;
        }
        result += value;
        at = close + 1;
    }
    return result;
}

std::vector<std::string> split_files(const std::string& list) {
    std::vector<std::string> files;
    std::stringstream stream(list);
    for (std::string file; std::getline(stream, file, ';') && files.size() < most_files;)
        if (!file.empty())
            files.push_back(file);
    return files;
}

// A bare name is the daemon's own, beside ntsysd, as its own message files are.
std::string resolved(const std::string& file) {
    if (file.find('/') != std::string::npos)
        return file;
    std::string own = system::executable_path();
    return own.substr(0, own.rfind('/') + 1) + file;
}

// Whether the caller could read the file itself, going by its mode; the daemon may read more.
bool readable_by(const Caller& caller, const struct stat& status) {
    if (caller.is_admin() || (status.st_mode & S_IROTH))
        return true;
    if (status.st_uid == caller.uid)
        return (status.st_mode & S_IRUSR) != 0;
    return status.st_gid == caller.gid && (status.st_mode & S_IRGRP);
}

std::optional<kernel::MessageTable> table_of(const Caller& caller, const std::string& path) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode) || status.st_size > most_file_size ||
        !readable_by(caller, status))
        return std::nullopt;
    auto section = kernel::read_elf_section(path, kernel::message_table_section);
    if (section.is_error() || !section.value())
        return std::nullopt;
    auto table = kernel::MessageTable::decode(std::move(*section.value()));
    if (table.is_error())
        return std::nullopt;
    return std::move(table.value());
}

// The message from the first file that has it, escapes expanded as FormatMessageA would with its
// inserts ignored.
std::optional<std::string> message_from(const Caller& caller, const std::vector<std::string>& files, DWORD id,
                                        bool* any_read) {
    for (const auto& file : files) {
        auto table = table_of(caller, resolved(file));
        if (!table)
            continue;
        if (any_read)
            *any_read = true;
        auto pattern = table->find(id);
        if (!pattern)
            continue;
        auto text =
            kernel::expand_message(*pattern, FORMAT_MESSAGE_IGNORE_INSERTS, kernel::MessageArguments::none());
        if (text.is_error())
            continue;
        std::string message = std::move(text.value());
        if (message.size() > most_text)
            message.resize(most_text);
        return message;
    }
    return std::nullopt;
}

} // namespace

void find_message_texts(RegistryService& registry, const Caller& caller, const TextsRequest& request,
                        proto::MessageTextsReply& reply) {
    auto files = split_files(expanded(registered(registry, request, "EventMessageFile")));
    bool any_read = false;
    for (const auto& file : files)
        reply.add_files(file);
    if (auto message = message_from(caller, files, request.event_id, &any_read))
        reply.set_message(*message);
    reply.set_file_read(any_read);
    if (request.category == 0)
        return;
    auto category_files = split_files(expanded(registered(registry, request, "CategoryMessageFile")));
    if (auto category = message_from(caller, category_files, request.category, nullptr))
        reply.set_category(*category);
}

} // namespace ntsys::daemon
