// The texts of an entry from the daemon of the computer whose log the handle reads.
#include "eventlog/event_handles.h"

#include <ntsys/event_messages.h>
#include <ntsys/winerror.h>

namespace ntsys {

namespace {

// A reply is outside input once it comes from another computer: only so much of it is taken.
constexpr int most_files = 16;
constexpr std::size_t most_text = 64 * 1024;

std::optional<std::string> bounded(bool present, const std::string& text) {
    if (!present)
        return std::nullopt;
    return text.substr(0, std::min(text.size(), most_text));
}

} // namespace

DWORD get_event_message_texts(HANDLE event_log, const std::string& source, DWORD event_id, WORD category,
                              EventMessageTexts& texts) {
    auto handle = eventlog::find_handle(event_log, eventlog::HandleKind::Log);
    if (!handle)
        return ERROR_INVALID_HANDLE;
    proto::EventLogCall call;
    auto* body = call.mutable_message_texts();
    body->set_handle(handle->id);
    body->set_source(source);
    body->set_event_id(event_id);
    body->set_category(category);
    proto::EventLogReply reply;
    if (DWORD error = client::call_subsystem(*handle->connection, call, reply); error != ERROR_SUCCESS)
        return error;
    const auto& answer = reply.message_texts();
    texts = {};
    for (int i = 0; i < std::min(answer.files_size(), most_files); ++i)
        texts.files.push_back(answer.files(i).substr(0, std::min(answer.files(i).size(), most_text)));
    texts.file_read = answer.file_read();
    texts.message = bounded(answer.has_message(), answer.message());
    texts.category = bounded(answer.has_category(), answer.category());
    return ERROR_SUCCESS;
}

} // namespace ntsys
