#include "core/windows_command_line.h"

#include "core/system.h"

#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace ntsys::command_line {

namespace {

bool is_blank(char c) {
    return c == ' ' || c == '\t';
}

size_t skip_blanks(std::string_view text, size_t position) {
    while (position < text.size() && is_blank(text[position]))
        ++position;
    return position;
}

// Adds the backslashes that precede a character other than a quote: they stand for themselves.
void flush_backslashes(std::string& argument, size_t& backslashes) {
    argument.append(backslashes, '\\');
    backslashes = 0;
}

bool ends_with_exe(std::string_view name) {
    return name.size() > 4 && ::strncasecmp(name.data() + name.size() - 4, ".exe", 4) == 0;
}

std::string_view without_exe(std::string_view name) {
    return ends_with_exe(name) ? name.substr(0, name.size() - 4) : name;
}

bool same_program_name(std::string_view wanted, std::string_view file) {
    wanted = without_exe(wanted);
    file = without_exe(file);
    return wanted.size() == file.size() && ::strncasecmp(wanted.data(), file.data(), wanted.size()) == 0;
}

enum class Candidate { missing, not_executable, program };

// A regular file counts as a program only when the caller may execute it; one that it may not is
// remembered, so that a search that finds nothing else can say why.
Candidate candidate_at(const std::string& path) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode))
        return Candidate::missing;
    return ::access(path.c_str(), X_OK) == 0 ? Candidate::program : Candidate::not_executable;
}

std::string in_folder(const std::string& folder, std::string_view name) {
    return folder.empty() || folder == "/" ? folder + std::string(name) : folder + "/" + std::string(name);
}

// Looks at one candidate: true when it is the program; a file that may not be executed sets denied.
bool take(const std::string& path, bool& denied) {
    Candidate candidate = candidate_at(path);
    denied = denied || candidate == Candidate::not_executable;
    return candidate == Candidate::program;
}

// The program file in one folder: the exact name, then the name without ".exe", then any name that
// differs only in letter case or ".exe". A file that may not be executed is passed over.
std::string match_in_folder(const std::string& folder, std::string_view name, bool& denied) {
    if (std::string exact = in_folder(folder, name); take(exact, denied))
        return exact;
    if (std::string stem = in_folder(folder, without_exe(name)); ends_with_exe(name) && take(stem, denied))
        return stem;
    DIR* directory = ::opendir(folder.empty() ? "." : folder.c_str());
    if (!directory)
        return {};
    std::string found;
    while (dirent* entry = ::readdir(directory)) {
        if (same_program_name(name, entry->d_name) && take(in_folder(folder, entry->d_name), denied)) {
            found = in_folder(folder, entry->d_name);
            break;
        }
    }
    ::closedir(directory);
    return found;
}

// Nothing found: a file that was there but may not be executed is the better reason to give.
Error not_found(std::string_view name, bool denied) {
    return Error::from_win32(denied ? 5 : 2, std::string(name)); // ERROR_ACCESS_DENIED, ERROR_FILE_NOT_FOUND
}

bool is_folder(const std::string& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

std::string current_folder() {
    char buffer[4096];
    return ::getcwd(buffer, sizeof(buffer)) ? std::string(buffer) : std::string(".");
}

bool needs_quotes(std::string_view argument) {
    return argument.empty() || argument.find_first_of(" \t\"") != std::string_view::npos;
}

std::string quote_argument(std::string_view argument) {
    if (!needs_quotes(argument))
        return std::string(argument);
    std::string quoted = "\"";
    size_t backslashes = 0;
    for (char c : argument) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        // Backslashes before a quote are doubled, and the quote itself escaped.
        quoted.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
        backslashes = 0;
        quoted += c;
    }
    quoted.append(backslashes * 2, '\\');
    return quoted + "\"";
}

} // namespace

ProgramAndRest split_program(std::string_view command_line) {
    size_t start = skip_blanks(command_line, 0);
    size_t end;
    ProgramAndRest result;
    if (start < command_line.size() && command_line[start] == '"') {
        end = command_line.find('"', start + 1);
        end = end == std::string_view::npos ? command_line.size() : end;
        result.program = command_line.substr(start + 1, end - start - 1);
        end = std::min(end + 1, command_line.size());
    } else {
        end = start;
        while (end < command_line.size() && !is_blank(command_line[end]))
            ++end;
        result.program = command_line.substr(start, end - start);
    }
    result.rest = command_line.substr(skip_blanks(command_line, end));
    return result;
}

std::vector<std::string> split_arguments(std::string_view text) {
    std::vector<std::string> arguments;
    size_t position = skip_blanks(text, 0);
    while (position < text.size()) {
        std::string argument;
        bool quoted = false;
        size_t backslashes = 0;
        for (; position < text.size() && (quoted || !is_blank(text[position])); ++position) {
            char c = text[position];
            if (c == '\\') {
                ++backslashes;
                continue;
            }
            if (c != '"') {
                flush_backslashes(argument, backslashes);
                argument += c;
                continue;
            }
            argument.append(backslashes / 2, '\\');
            bool escaped = backslashes % 2 == 1;
            backslashes = 0;
            if (escaped)
                argument += '"';
            else if (quoted && position + 1 < text.size() && text[position + 1] == '"')
                argument += text[++position]; // "" inside quotes is one quote.
            else
                quoted = !quoted;
        }
        flush_backslashes(argument, backslashes);
        arguments.push_back(std::move(argument));
        position = skip_blanks(text, position);
    }
    return arguments;
}

std::vector<std::string> argument_vector(std::string_view command_line) {
    auto [program, rest] = split_program(command_line);
    std::vector<std::string> arguments = {program};
    for (auto& argument : split_arguments(rest))
        arguments.push_back(std::move(argument));
    return arguments;
}

std::string join_arguments(const std::vector<std::string>& arguments) {
    if (arguments.empty())
        return {};
    // The program name takes no escapes, only quotes around blanks.
    const std::string& program = arguments[0];
    bool quote_program = program.empty() || program.find_first_of(" \t") != std::string::npos;
    std::string line = quote_program ? "\"" + program + "\"" : program;
    for (size_t index = 1; index < arguments.size(); ++index)
        line += " " + quote_argument(arguments[index]);
    return line;
}

std::vector<std::string> program_search_folders() {
    std::string own = system::executable_path();
    std::vector<std::string> folders;
    if (auto slash = own.rfind('/'); slash != std::string::npos)
        folders.push_back(slash == 0 ? "/" : own.substr(0, slash));
    folders.push_back(current_folder());
    const char* path = std::getenv("PATH");
    std::string_view rest = path ? path : "";
    while (!rest.empty()) {
        size_t colon = rest.find(':');
        std::string_view folder = rest.substr(0, colon);
        folders.emplace_back(folder.empty() ? std::string_view(".") : folder);
        rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    }
    return folders;
}

ErrorOr<std::string> find_program(std::string_view name, const std::vector<std::string>& folders) {
    if (name.empty())
        return Error::from_win32(2, "empty program name"); // ERROR_FILE_NOT_FOUND
    if (auto slash = name.rfind('/'); slash != std::string_view::npos) {
        std::string folder = slash == 0 ? "/" : std::string(name.substr(0, slash));
        if (!is_folder(folder))
            return Error::from_win32(3, folder); // ERROR_PATH_NOT_FOUND
        bool denied = false;
        std::string found = match_in_folder(folder, name.substr(slash + 1), denied);
        return found.empty() ? ErrorOr<std::string>(not_found(name, denied)) : found;
    }
    bool denied = false;
    for (const auto& folder : folders) {
        if (std::string found = match_in_folder(folder, name, denied); !found.empty())
            return found;
    }
    return not_found(name, denied);
}

std::vector<std::string> child_environment(char** parent_environment, std::string_view command_line,
                                           unsigned show_window) {
    std::string command_prefix = std::string(command_line_variable) + "=";
    std::string show_prefix = std::string(show_window_variable) + "=";
    std::vector<std::string> environment;
    for (char** entry = parent_environment; entry && *entry; ++entry) {
        std::string_view variable = *entry;
        if (!variable.starts_with(command_prefix) && !variable.starts_with(show_prefix))
            environment.emplace_back(variable);
    }
    environment.push_back(command_prefix + std::string(command_line));
    environment.push_back(show_prefix + std::to_string(show_window));
    return environment;
}

std::vector<char*> null_terminated_pointers(std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    pointers.reserve(texts.size() + 1);
    for (auto& text : texts)
        pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

} // namespace ntsys::command_line
