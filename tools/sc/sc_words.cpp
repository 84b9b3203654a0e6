/*
 * Translates the service API's codes to text and option words back to codes. Codes mostly go
 * through maps and lookup, which answers UNKNOWN for an unlisted one, so there is still something
 * to print; words go through small tables and code_of, which returns nothing for a word it does
 * not hold and leaves the refusal to the caller. The two vocabularies differ: the word own comes
 * back as WIN32_OWN_PROCESS. The tables are local statics, built once and only read, so the
 * functions can be called in any order.
 */
#include "sc_words.h"

#include <ntsys/kernel.h>

#include <map>

namespace sc {

namespace {

// Matches the whole value, not its bits: a code with two flags set is UNKNOWN unless that exact
// combination is a key.
std::string lookup(const std::map<DWORD, const char*>& words, DWORD code) {
    auto found = words.find(code);
    return found == words.end() ? std::string("UNKNOWN") : std::string(found->second);
}

// A template so that tables of different lengths can share it. The match is case-sensitive. The
// optional keeps "not found" apart from a real code of 0, such as SERVICE_BOOT_START.
template <typename Table> std::optional<DWORD> code_of(const Table& table, const std::string& word) {
    for (const auto& [name, code] : table) {
        if (word == name)
            return code;
    }
    return std::nullopt;
}

} // namespace

std::string type_words(DWORD type) {
    static const std::map<DWORD, const char*> kinds = {
        {SERVICE_KERNEL_DRIVER, "KERNEL_DRIVER"},
        {SERVICE_FILE_SYSTEM_DRIVER, "FILE_SYSTEM_DRIVER"},
        {SERVICE_RECOGNIZER_DRIVER, "RECOGNIZER_DRIVER"},
        {SERVICE_WIN32_OWN_PROCESS, "WIN32_OWN_PROCESS"},
        {SERVICE_WIN32_SHARE_PROCESS, "WIN32_SHARE_PROCESS"},
    };
    // The interactive flag is combined with a kind, so it has to be masked off before the exact
    // lookup and is put back as a suffix.
    std::string words = lookup(kinds, type & ~SERVICE_INTERACTIVE_PROCESS);
    return type & SERVICE_INTERACTIVE_PROCESS ? words + " (interactive)" : words;
}

std::string state_words(DWORD state) {
    static const std::map<DWORD, const char*> states = {
        {SERVICE_STOPPED, "STOPPED"},
        {SERVICE_START_PENDING, "START_PENDING"},
        {SERVICE_STOP_PENDING, "STOP_PENDING"},
        {SERVICE_RUNNING, "RUNNING"},
        {SERVICE_CONTINUE_PENDING, "CONTINUE_PENDING"},
        {SERVICE_PAUSE_PENDING, "PAUSE_PENDING"},
        {SERVICE_PAUSED, "PAUSED"},
    };
    return lookup(states, state);
}

// The flags are independent, so each is tested on its own: stop alone gives "STOPPABLE,
// NOT_PAUSABLE, IGNORES_SHUTDOWN". Other bits leave no trace in the text.
std::string accepted_words(DWORD accepted) {
    std::string words = accepted & SERVICE_ACCEPT_STOP ? "STOPPABLE" : "NOT_STOPPABLE";
    words += accepted & SERVICE_ACCEPT_PAUSE_CONTINUE ? ", PAUSABLE" : ", NOT_PAUSABLE";
    words += accepted & SERVICE_ACCEPT_SHUTDOWN ? ", ACCEPTS_SHUTDOWN" : ", IGNORES_SHUTDOWN";
    return words;
}

std::string start_type_words(DWORD start_type) {
    static const std::map<DWORD, const char*> types = {
        {SERVICE_BOOT_START, "BOOT_START"}, {SERVICE_SYSTEM_START, "SYSTEM_START"},
        {SERVICE_AUTO_START, "AUTO_START"}, {SERVICE_DEMAND_START, "DEMAND_START"},
        {SERVICE_DISABLED, "DISABLED"},
    };
    return lookup(types, start_type);
}

std::string error_control_words(DWORD error_control) {
    static const std::map<DWORD, const char*> levels = {
        {SERVICE_ERROR_IGNORE, "IGNORE"},
        {SERVICE_ERROR_NORMAL, "NORMAL"},
        {SERVICE_ERROR_SEVERE, "SEVERE"},
        {SERVICE_ERROR_CRITICAL, "CRITICAL"},
    };
    return lookup(levels, error_control);
}

std::optional<DWORD> type_from_words(const std::vector<std::string>& words) {
    static const std::pair<const char*, DWORD> table[] = {
        {"own", SERVICE_WIN32_OWN_PROCESS},        {"share", SERVICE_WIN32_SHARE_PROCESS},
        {"interact", SERVICE_INTERACTIVE_PROCESS}, {"kernel", SERVICE_KERNEL_DRIVER},
        {"filesys", SERVICE_FILE_SYSTEM_DRIVER},
    };
    // With no words at all the result is 0, which is a value and not the empty optional.
    DWORD type = 0;
    for (const auto& word : words) {
        auto code = code_of(table, word);
        // One unknown word rejects the whole list, even after others have matched.
        if (!code)
            return std::nullopt;
        // Combining with OR makes order and repeats irrelevant.
        type |= *code;
    }
    // "interact" alone means an interactive service of its own process.
    if (type == SERVICE_INTERACTIVE_PROCESS)
        type |= SERVICE_WIN32_OWN_PROCESS;
    return type;
}

std::optional<DWORD> start_type_from_word(const std::string& word) {
    static const std::pair<const char*, DWORD> table[] = {
        {"boot", SERVICE_BOOT_START},     {"system", SERVICE_SYSTEM_START}, {"auto", SERVICE_AUTO_START},
        {"demand", SERVICE_DEMAND_START}, {"disabled", SERVICE_DISABLED},
    };
    return code_of(table, word);
}

std::optional<DWORD> error_control_from_word(const std::string& word) {
    static const std::pair<const char*, DWORD> table[] = {
        {"ignore", SERVICE_ERROR_IGNORE},
        {"normal", SERVICE_ERROR_NORMAL},
        {"severe", SERVICE_ERROR_SEVERE},
        {"critical", SERVICE_ERROR_CRITICAL},
    };
    return code_of(table, word);
}

} // namespace sc
