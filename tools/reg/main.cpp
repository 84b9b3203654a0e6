// reg: reads and changes the registry of this computer's instance from the command line.
#include "common/each_computer.h"
#include "common/tool_command_line.h"
#include "common/visible_text.h"
#include "reg_commands.h"
#include "windows_switches.h"

#include <cstdio>

namespace {

// The three commands share this structure, which works because exactly one command is accepted per
// run. A field whose option the command lacks keeps its default.
struct Arguments {
    std::string key;
    std::string value;
    bool empty_value = false;
    bool recurse = false;
    bool force = false;
    std::string type = "REG_SZ";
    std::string data;
};

// The two options exclude each other, since each picks the value the command works on.
void add_value_options(CLI::App& command, Arguments& arguments) {
    auto* value = command.add_option("--value", arguments.value, "The value's name (/v NAME)");
    command.add_flag("--empty-value", arguments.empty_value, "The key's default value (/ve)")
        ->excludes(value);
}

// Tells three cases apart: the key's default value, a named value, and no value at all. The last
// means the key itself, so for `delete` an empty choice removes the whole key with all below it,
// while an empty name removes just the default value.
reg::ValueChoice value_choice(const CLI::App& command, const Arguments& arguments) {
    if (arguments.empty_value)
        return {std::string()};
    // Asks whether the option was given, not whether its text is empty. `--value ""` thus names
    // the default value and cannot turn into a command on the whole key.
    if (command.count("--value"))
        return {arguments.value};
    return {};
}

// The pointers belong to the `CLI::App` that created them and are valid only as long as it lives.
struct Commands {
    CLI::App* query;
    CLI::App* add;
    CLI::App* remove;
};

Commands add_commands(CLI::App& app, Arguments& arguments) {
    Commands commands{
        app.add_subcommand("query", "Show a key's values and subkeys: reg query KEY [/v NAME | /ve] [/s]"),
        app.add_subcommand("add",
                           "Create a key or set a value: reg add KEY [/v NAME | /ve] [/t TYPE] [/d DATA]"),
        app.add_subcommand("delete",
                           "Delete a key with all below it, or a value: reg delete KEY [/v NAME | /ve]")};
    // All three write to the same `arguments`, so later code reads the key and value without
    // asking which command was given.
    for (auto* command : {commands.query, commands.add, commands.remove}) {
        command->add_option("key", arguments.key, "The key, e.g. HKLM\\Software\\Name")->required();
        add_value_options(*command, arguments);
    }
    commands.query->add_flag("--recurse", arguments.recurse, "Every key below as well (/s)");
    commands.add->add_option("--type", arguments.type,
                             "REG_SZ (default), REG_EXPAND_SZ, REG_MULTI_SZ, REG_DWORD, REG_BINARY (/t)");
    commands.add->add_option("--data", arguments.data,
                             "The data: text, \"\\0\" between list entries, a number, or hex bytes (/d)");
    for (auto* command : {commands.add, commands.remove})
        command->add_flag("--force", arguments.force,
                          "Accepted for compatibility; nothing is ever asked (/f)");
    return commands;
}

// Connects first when the key names a computer, then runs the one command that was parsed.
// `connect` puts the remote handle into `key.root`, which is why the key is passed as changeable.
// `connected` owns that handle and closes it on return, after the command has finished with it.
int run(const Commands& commands, const Arguments& arguments, reg::KeyName& key) {
    reg::ConnectedRoot connected;
    if (int exit_code = connected.connect(key))
        return exit_code;
    // A `CLI::App` used as a condition tells whether that command was parsed. Exactly one was, so
    // `delete` needs no test of its own.
    if (*commands.query)
        return reg::query_key(key, value_choice(*commands.query, arguments), arguments.recurse);
    if (*commands.add)
        return reg::add_key(key, value_choice(*commands.add, arguments), arguments.type, arguments.data);
    return reg::delete_key(key, value_choice(*commands.remove, arguments));
}

} // namespace

int main(int argc, char** argv) {
    CLI::App app{
        "reg: query, add and delete registry keys and values.\n"
        "Keys start with HKLM, HKCR or HKCU (or HKEY_LOCAL_MACHINE, ...), then \"\\\" and the path."};
    app.name(tools::called_name(argc, argv, "reg"));
    app.require_subcommand(1);
    Arguments arguments;
    tools::Servers servers;
    tools::add_server_options(app, servers, "The computer whose registry is meant, e.g. \\\\NAME");
    Commands commands = add_commands(app, arguments);
    // Switches in the Windows style, such as `/v NAME`, are translated to the long options before
    // CLI11 sees them, so only one set of options has to be defined.
    if (auto exit_code = tools::parse_command_line(app, reg::translate_switches(argc, argv)))
        return *exit_code;
    // The parser accepts any text as the key, so its form is checked here, before any registry is
    // opened. The text goes through `visible` because it is printed back to the terminal.
    auto key = reg::parse_key_name(arguments.key);
    if (!key) {
        std::fprintf(stderr, "ERROR: Invalid key name \"%s\"; it starts with HKLM, HKCR or HKCU.\n",
                     tools::visible(arguments.key).c_str());
        return tools::UsageError;
    }
    // A key can name one computer only, which contradicts a list of servers, so the combination is
    // refused before anything is changed.
    if (!key->computer.empty() && tools::many(servers)) {
        std::fprintf(stderr,
                     "ERROR: A key that names its computer goes to that one only, not to --server.\n");
        return tools::UsageError;
    }
    return tools::run_on_each(servers, [&](const std::string& server) {
        if (key->computer.empty())
            key->computer = server.rfind("\\\\", 0) == 0 ? server.substr(2) : server;
        return run(commands, arguments, *key);
    });
}
