/*
 * Turns the arguments into one options structure per command, checks them, and runs the chosen
 * command on each computer named. CLI11 fills simple fields directly, while types, ids, times and
 * data first land as text in `RawOptions`. The checks passed to the parser convert that text, so a
 * bad value is reported like any other parse error and no command starts. Only then is the
 * instance root set and the command run, once per server. Without a command word, `list` runs with
 * its defaults.
 */
#include "viewer_command_line.h"

#include "commands.h"
#include "common/each_computer.h"
#include "common/hex.h"
#include "common/tool_command_line.h"

#include <cstdlib>

namespace eventvwr {

namespace {

// What the command line gives as text before it is checked.
struct RawOptions {
    std::string root;
    // `list` and `write` both bind `type` and `id` to these fields. That works because at most one
    // command is accepted per run. An empty text means the option was not given.
    std::string type, id, since, until, data;
};

// Stores a parsed value, or throws the error that CLI11 reports under the option's name. The
// parsers return an empty optional for text they cannot read, so `into` is written only on
// success.
template <typename T>
void need(const std::optional<T>& parsed, const std::string& text, const char* what, T& into) {
    if (!parsed)
        throw CLI::ValidationError(what, "'" + text + "' is not valid");
    into = *parsed;
}

// The options are bound by reference: CLI11 writes into `options` and `raw` during parsing, so
// both must live until it is done.
void add_filter_options(CLI::App& list, ListOptions& options, RawOptions& raw) {
    list.add_option("--log", options.log, "Log to read, or a source whose log to read")
        ->capture_default_str();
    list.add_option("--source", options.filter.source, "Only entries of this source");
    list.add_option("--type", raw.type,
                    "Only entries of this type: error, warning, information, audit-success, "
                    "audit-failure, success, or a number");
    list.add_option("--id", raw.id, "Only entries with this event id (decimal or 0x hex)");
    list.add_option("--since", raw.since,
                    "Only entries written at or after: YYYY-MM-DD[ HH:MM[:SS]] or @SECONDS");
    list.add_option("--until", raw.until, "Only entries written at or before, as --since");
    list.add_option("--limit", options.limit, "Show at most this many of the newest entries")
        ->check(CLI::PositiveNumber);
    list.add_flag("--json", options.json, "JSON lines instead of text");
    list.add_flag("--follow", options.follow, "Keep printing new entries as they arrive");
    list.add_option("--follow-seconds", options.follow_seconds,
                    "With --follow, stop after this many seconds");
}

// A filter field stays empty unless its option was given, and an empty field filters nothing.
// `emplace()` first creates the value that `need` then fills: `--id 0x20` gives an `event_id` of
// 32. If the text is bad, the exception ends the parse, and the half-set filter is not used.
void check_filter(ListOptions& options, const RawOptions& raw) {
    if (!raw.type.empty())
        need(parse_type(raw.type), raw.type, "--type", options.filter.type.emplace());
    if (!raw.id.empty())
        need(parse_number(raw.id), raw.id, "--id", options.filter.event_id.emplace());
    if (!raw.since.empty())
        need(parse_time(raw.since), raw.since, "--since", options.filter.since.emplace());
    if (!raw.until.empty())
        need(parse_time(raw.until), raw.until, "--until", options.filter.until.emplace());
}

void add_write_options(CLI::App& write, WriteOptions& options, RawOptions& raw) {
    write.add_option("--source", options.source, "Event source to write as")->required();
    write.add_option("--type", raw.type,
                     "Entry type: error, warning, information (default), audit-success, "
                     "audit-failure, success, or a number");
    write.add_option("--category", options.category, "Category number")->capture_default_str();
    write.add_option("--id", raw.id, "Event id (decimal or 0x hex)");
    write.add_option("--string", options.strings, "An insertion string; repeat for more");
    write.add_option("--data", raw.data, "Raw data as hex digits (blanks and colons are skipped)");
}

// Unlike the filter, these fields are plain values, so an option left out keeps the default from
// `WriteOptions`.
void check_write(WriteOptions& options, const RawOptions& raw) {
    if (!raw.type.empty())
        need(parse_type(raw.type), raw.type, "--type", options.type);
    if (!raw.id.empty())
        need(parse_number(raw.id), raw.id, "--id", options.event_id);
    // Blanks and colons may separate the digits, so `00 41` and `00:41` give the same two bytes.
    // An odd digit, as in `abc`, is refused.
    if (!raw.data.empty())
        need(tools::bytes_from_hex(raw.data, " :"), raw.data, "--data", options.data);
    // The event log API takes the number of strings as a 16-bit WORD, so 65535 is the most an
    // entry can have.
    if (options.strings.size() > 0xFFFF)
        throw CLI::ValidationError("--string", "too many strings");
}

} // namespace

int run_command_line(int argc, char** argv) {
    CLI::App app{"eventvwr: list, follow, show and write event log entries"};
    RawOptions raw;
    tools::Servers servers;
    app.add_option("--root", raw.root, "Instance root folder (sets NTSYS_ROOT)");
    tools::add_server_options(app, servers, "Computer whose logs to use (default: this one)");
    // Zero commands are allowed, which is what makes `list` the default.
    app.require_subcommand(0, 1);

    ListOptions list_options;
    CLI::App* list = app.add_subcommand("list", "List entries, newest first (the default command)");
    add_filter_options(*list, list_options, raw);

    ShowOptions show_options;
    CLI::App* show = app.add_subcommand("show", "Show one entry in full");
    show->add_option("record", show_options.record, "Record number")->required();
    show->add_option("--log", show_options.log, "Log the record is in")->capture_default_str();
    show->add_flag("--json", show_options.json, "JSON instead of text");

    WriteOptions write_options;
    CLI::App* write = app.add_subcommand("write", "Write an entry");
    add_write_options(*write, write_options, raw);

    // Runs as part of parsing. The `list` branch is taken whenever neither of the other commands
    // was given, so it also covers a bare call.
    auto checks = [&] {
        if (write->parsed())
            check_write(write_options, raw);
        else if (!show->parsed())
            check_filter(list_options, raw);
        // Computers are served through one callback per server, and following without a time limit
        // does not return, so later computers would not get their turn.
        if (list_options.follow && tools::many(servers))
            throw CLI::ValidationError("--follow", "follows one computer's log, not many");
    };
    // A value here means the run is over, after `--help` or after an error, and is the exit code
    // to return.
    if (auto exit_code = tools::parse_command_line(app, argc, argv, checks))
        return *exit_code;
    // Must come before the commands run, as they find their instance through this variable. The
    // last argument makes `--root` win over a value already in the environment.
    if (!raw.root.empty())
        ::setenv("NTSYS_ROOT", raw.root.c_str(), 1);
    // `write` has no `--json`, so for it this takes the unset flag of `list`.
    servers.json = show->parsed() ? show_options.json : list_options.json;
    return tools::run_on_each(servers, [&](const std::string& server) {
        // The same options serve each computer in turn; only the server name changes between runs.
        list_options.server = show_options.server = write_options.server = server;
        if (write->parsed())
            return run_write(write_options);
        if (show->parsed())
            return run_show(show_options);
        return run_list(list_options);
    });
}

} // namespace eventvwr
