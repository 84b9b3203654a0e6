// sc: queries and drives the services of a computer through its service control manager.
#include "sc_commands.h"

#include <CLI/CLI.hpp>

#include <functional>
#include <map>

namespace {

struct Arguments {
    std::string server;
    std::string name;
    std::optional<std::string> optional_name;
    std::string type_filter = "service";
    std::string state_filter = "active";
    std::vector<std::string> start_arguments;
    DWORD code = 0;
    sc::WaitOptions wait;
    sc::ConfigOptions config;
};

void add_wait(CLI::App& command, Arguments& arguments) {
    command.add_flag("--wait", arguments.wait.wait, "Wait until the service reaches the requested state");
    command.add_option("--timeout", arguments.wait.timeout_seconds, "Seconds to wait at most (default 30)")
        ->check(CLI::PositiveNumber);
}

void add_config_options(CLI::App& command, sc::ConfigOptions& config) {
    command.add_option("--binpath", config.binary_path, "Command line of the service's program");
    command.add_option("--type", config.type_words, "own, share, interact (may repeat)")
        ->check(CLI::IsMember({"own", "share", "interact", "kernel", "filesys"}));
    command.add_option("--start", config.start, "demand, auto or disabled")
        ->check(CLI::IsMember({"boot", "system", "auto", "demand", "disabled"}));
    command.add_option("--error", config.error_control, "ignore, normal, severe or critical")
        ->check(CLI::IsMember({"ignore", "normal", "severe", "critical"}));
    command.add_option("--display", config.display_name, "Display name");
    command.add_option("--depend", config.dependencies, "Services it depends on, separated by /");
    command.add_option("--group", config.group, "Load ordering group");
    command.add_option("--obj", config.object_name, "Account the service runs as");
}

// The control subcommands that take only a name: stop, pause, continue, interrogate.
CLI::App* add_named_control(CLI::App& app, const char* name, const char* help, DWORD code,
                            Arguments& arguments, std::function<int()>& action) {
    CLI::App* command = app.add_subcommand(name, help);
    command->add_option("NAME", arguments.name, "Service name")->required();
    command->callback([&arguments, &action, code] {
        action = [&arguments, code] {
            return sc::control(arguments.server, arguments.name, code, arguments.wait);
        };
    });
    return command;
}

DWORD type_code(const std::string& word) {
    return word == "driver" ? SERVICE_DRIVER : word == "all" ? SERVICE_DRIVER | SERVICE_WIN32 : SERVICE_WIN32;
}

DWORD state_code(const std::string& word) {
    return word == "inactive" ? SERVICE_INACTIVE : word == "all" ? SERVICE_STATE_ALL : SERVICE_ACTIVE;
}

} // namespace

int main(int argc, char** argv) {
    CLI::App app("Queries and controls services through the service control manager.", "sc");
    app.require_subcommand(1);
    Arguments arguments;
    std::function<int()> action;
    app.add_option("--server", arguments.server, "Computer to talk to, as \\\\NAME (default: this one)");

    CLI::App* query = app.add_subcommand("query", "Show the status of one service, or list services");
    query->add_option("NAME", arguments.optional_name, "Service name");
    query->add_option("--type", arguments.type_filter, "service, driver or all")
        ->check(CLI::IsMember({"service", "driver", "all"}));
    query->add_option("--state", arguments.state_filter, "active, inactive or all")
        ->check(CLI::IsMember({"active", "inactive", "all"}));
    query->callback([&] {
        action = [&] {
            return sc::query(arguments.server, arguments.optional_name, type_code(arguments.type_filter),
                             state_code(arguments.state_filter));
        };
    });

    CLI::App* qc = app.add_subcommand("qc", "Show the configuration of a service");
    qc->add_option("NAME", arguments.name, "Service name")->required();
    qc->callback([&] { action = [&] { return sc::query_config(arguments.server, arguments.name); }; });

    CLI::App* start = app.add_subcommand("start", "Start a service, with start arguments");
    start->add_option("NAME", arguments.name, "Service name")->required();
    start->add_option("ARGS", arguments.start_arguments, "Arguments for the service's main routine");
    add_wait(*start, arguments);
    start->callback([&] {
        action = [&] {
            return sc::start(arguments.server, arguments.name, arguments.start_arguments, arguments.wait);
        };
    });

    add_wait(*add_named_control(app, "stop", "Stop a service", SERVICE_CONTROL_STOP, arguments, action),
             arguments);
    add_wait(*add_named_control(app, "pause", "Pause a service", SERVICE_CONTROL_PAUSE, arguments, action),
             arguments);
    add_wait(*add_named_control(app, "continue", "Continue a paused service", SERVICE_CONTROL_CONTINUE,
                                arguments, action),
             arguments);
    add_named_control(app, "interrogate", "Ask a service to report its status", SERVICE_CONTROL_INTERROGATE,
                      arguments, action);

    CLI::App* custom =
        app.add_subcommand("control", "Send a control code (128 to 255 for the service's own)");
    custom->add_option("NAME", arguments.name, "Service name")->required();
    custom->add_option("CODE", arguments.code, "Control code")->required();
    custom->callback([&] {
        action = [&] {
            return sc::control(arguments.server, arguments.name, arguments.code, arguments.wait);
        };
    });

    CLI::App* create = app.add_subcommand("create", "Install a service");
    create->add_option("NAME", arguments.name, "Service name")->required();
    add_config_options(*create, arguments.config);
    create->get_option("--binpath")->required();
    create->callback(
        [&] { action = [&] { return sc::create(arguments.server, arguments.name, arguments.config); }; });

    CLI::App* config = app.add_subcommand("config", "Change the configuration of a service");
    config->add_option("NAME", arguments.name, "Service name")->required();
    add_config_options(*config, arguments.config);
    config->callback([&] {
        action = [&] { return sc::change_config(arguments.server, arguments.name, arguments.config); };
    });

    CLI::App* remove = app.add_subcommand("delete", "Remove a service once it has stopped");
    remove->add_option("NAME", arguments.name, "Service name")->required();
    remove->callback([&] { action = [&] { return sc::remove(arguments.server, arguments.name); }; });

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        int code = app.exit(error);
        return code == 0 ? 0 : 2;
    }
    return action ? action() : 2;
}
