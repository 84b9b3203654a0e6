/*
 * Turns an event log record into readable text by finding the message for its id and putting the
 * record's strings into it. The message comes from the files registered for the source on this
 * computer or, when a far log handle is given, from a call on that handle. Both routes fill the
 * same Texts, from which one function chooses the wording and the outcome. Category names take the
 * same two routes, but end in nullopt where a description would explain what is missing.
 */
#include "event_description.h"

#include <ntsys/event_messages.h>
#include <ntsys/kernel.h>
#include <ntsys/reg_key.h>
#include <ntsys/reg_value.h>

#include <cctype>
#include <sstream>

namespace event_text {

namespace {

// A missing key and an unreadable value both give the empty string, which later splits into no
// files and so reads as nothing registered.
std::string registered_files(const std::string& log, const std::string& source, const char* value_name) {
    std::string path = "System\\CurrentControlSet\\Services\\EventLog\\" + log + "\\" + source;
    ntsys::RegKey key;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, key.put()) != ERROR_SUCCESS)
        return {};
    std::string files;
    return ntsys::read_text_value(key.get(), value_name, files) == ERROR_SUCCESS ? files : std::string();
}

// Asks for the size first, then expands. If either call fails, or the text no longer fits the size
// first reported, the unexpanded text is returned.
std::string expanded(const std::string& text) {
    DWORD needed = ExpandEnvironmentStringsA(text.c_str(), nullptr, 0);
    if (needed == 0)
        return text;
    std::string result(needed, '\0');
    DWORD written = ExpandEnvironmentStringsA(text.c_str(), result.data(), needed);
    if (written == 0 || written > needed)
        return text;
    // The count returned includes the terminating zero, which must not become part of the string.
    result.resize(written - 1);
    return result;
}

// Empty pieces are dropped, so "a.dll;;b.dll" gives two files and an empty list gives none.
std::vector<std::string> split_files(const std::string& list) {
    std::vector<std::string> files;
    std::stringstream stream(list);
    for (std::string file; std::getline(stream, file, ';');) {
        if (!file.empty())
            files.push_back(file);
    }
    return files;
}

// The message from one file with its escapes expanded; false when the file does not load or lacks it.
bool message_from(const std::string& file, DWORD id, bool& loaded, std::string& text) {
    // Loaded as data, since only its message table is wanted and none of its code has to run.
    HMODULE module = LoadLibraryExA(file.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    loaded = module != nullptr;
    if (!module)
        return false;
    std::string buffer(64 * 1024, '\0');
    // Ignoring inserts leaves %1 and the like in the text for with_inserts to fill; no arguments
    // are passed here that could replace them.
    DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_IGNORE_INSERTS, module, id, 0,
                                  buffer.data(), static_cast<DWORD>(buffer.size()), nullptr);
    FreeLibrary(module);
    // The loaded flag stays true here, which is how callers tell a file without the message from a
    // file that could not be read.
    if (length == 0)
        return false;
    text = buffer.substr(0, length);
    return true;
}

std::string joined(const std::vector<std::string>& files) {
    std::string text;
    for (const auto& file : files)
        text.append(text.empty() ? "" : ", ").append(file);
    return text;
}

} // namespace

// The strings are text whatever the format says, since a number format would print the string's
// address; an insert the entry lacks shows as itself.
std::string with_inserts(const std::string& message, const std::vector<std::string>& strings) {
    auto is_digit = [&](size_t at) {
        return at < message.size() && std::isdigit(static_cast<unsigned char>(message[at]));
    };
    std::string text;
    for (size_t at = 0; at < message.size();) {
        // An insert is a percent sign and a number starting with 1 to 9; anything else, %0
        // included, is copied one character at a time. Ruling out a leading zero also keeps the
        // index below from going under zero.
        if (message[at] != '%' || !is_digit(at + 1) || message[at + 1] == '0') {
            text += message[at++];
            continue;
        }
        // A number has at most two digits: "%123" is insert 12 followed by the character 3.
        size_t end = is_digit(at + 2) ? at + 3 : at + 2;
        size_t number = std::stoul(message.substr(at + 1, end - at - 1));
        // A format between exclamation marks is skipped with its insert: in "%1!s! failed", end
        // moves from 2 to 5, so the string "disk" gives "disk failed". Without a closing mark the
        // text after the number is kept.
        if (end < message.size() && message[end] == '!') {
            size_t close = message.find('!', end + 1);
            if (close != std::string::npos)
                end = close + 1;
        }
        // Only the message is scanned, so a percent sign inside an inserted string is never taken
        // for another insert.
        text += number <= strings.size() ? strings[number - 1] : "%" + std::to_string(number);
        at = end;
    }
    return text;
}

namespace {

// What a description is made from, wherever it was found.
struct Texts {
    std::vector<std::string> files;     // The message files registered, expanded.
    bool file_read = false;             // One of them could be read.
    std::optional<std::string> message; // Escapes expanded, inserts left.
};

// The first file that has the message wins and later ones are not opened. The flag is only ever
// raised, so the caller must start it at false.
std::optional<std::string> local_message(const std::vector<std::string>& files, DWORD id, bool& any_loaded) {
    for (const auto& file : files) {
        bool loaded = false;
        std::string text;
        bool found = message_from(file, id, loaded, text);
        any_loaded = any_loaded || loaded;
        if (found)
            return text;
    }
    return std::nullopt;
}

Texts local_texts(const std::string& log, const ntsys::eventlog::EventRecord& record) {
    Texts texts;
    texts.files = split_files(expanded(registered_files(log, record.source, "EventMessageFile")));
    texts.message = local_message(texts.files, record.header.EventID, texts.file_read);
    return texts;
}

// The far computer's texts; the error of the call when they could not be had.
DWORD far_texts(HANDLE far_log, const ntsys::eventlog::EventRecord& record, ntsys::EventMessageTexts& texts) {
    return ntsys::get_event_message_texts(far_log, record.source, record.header.EventID,
                                          record.header.EventCategory, texts);
}

std::string without_line_end(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    return text;
}

// The order of the cases matters: no registered files comes first, then a message that was found,
// and only without one does file_read decide between an unreadable file and a missing message.
Description described(const Texts& texts, const std::string& log,
                      const ntsys::eventlog::EventRecord& record) {
    Description description;
    description.files = texts.files;
    std::string id = std::to_string(record.header.EventID);
    if (description.files.empty()) {
        description.text = "The source " + record.source + " has no message file registered in the " + log +
                           " log, so the description of event " + id + " cannot be shown.";
    } else if (texts.message) {
        description.text = with_inserts(*texts.message, record.strings);
        description.outcome = Description::Outcome::Formatted;
    } else if (!texts.file_read) {
        description.outcome = Description::Outcome::FileNotFound;
        description.text = "The message file " + joined(description.files) + " of source " + record.source +
                           " was not found, so the description of event " + id + " cannot be shown.";
    } else {
        description.outcome = Description::Outcome::MessageNotFound;
        description.text = "The message file " + joined(description.files) + " of source " + record.source +
                           " has no message for event " + id + ".";
    }
    return description;
}

} // namespace

Description describe(const std::string& log, const ntsys::eventlog::EventRecord& record, HANDLE far_log) {
    if (!far_log)
        return described(local_texts(log, record), log, record);
    ntsys::EventMessageTexts far;
    // When the call itself fails, the description carries the error number and no files; local
    // files are not tried instead.
    if (DWORD error = far_texts(far_log, record, far); error != ERROR_SUCCESS) {
        Description description;
        description.text = "The description of event " + std::to_string(record.header.EventID) +
                           " cannot be had from the computer that keeps the " + log + " log (error " +
                           std::to_string(error) + ").";
        return description;
    }
    return described({far.files, far.file_read, far.message}, log, record);
}

std::optional<std::string> category_text(const std::string& log, const ntsys::eventlog::EventRecord& record,
                                         HANDLE far_log) {
    // Category 0 means the event has no category, so nothing is looked up.
    if (record.header.EventCategory == 0)
        return std::nullopt;
    if (far_log) {
        ntsys::EventMessageTexts far;
        if (far_texts(far_log, record, far) != ERROR_SUCCESS || !far.category)
            return std::nullopt;
        return without_line_end(*far.category);
    }
    bool any_loaded = false;
    auto files = split_files(expanded(registered_files(log, record.source, "CategoryMessageFile")));
    // Categories are messages too: the category number serves as the message id in the source's
    // category files.
    auto text = local_message(files, record.header.EventCategory, any_loaded);
    if (!text)
        return std::nullopt;
    // Message texts usually end in a line break, which is taken off here; descriptions keep
    // theirs.
    return without_line_end(*text);
}

} // namespace event_text
