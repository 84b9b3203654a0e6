// sc: queries and drives the services of a computer through its service control manager.
#include "common/each_computer.h"
#include "common/tool_command_line.h"
#include "sc_commands.h"

#include <functional>
#include <map>

namespace {

// Turns the command line into one deferred call of the sc functions and makes that call for the
// chosen computers. The add_ functions declare subcommands whose options write into a single
// Arguments object; parsing fires the callback of the subcommand given, which only stores an
// action. main then sets the server and runs the action, which reads Arguments at that moment.
// Arguments and the action must therefore live in main throughout, as the options and callbacks
// keep references to them.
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
    sc::FailureOptions failure;
};

// Used for the commands that aim at a lasting state: start, stop, pause and continue.
void add_wait(CLI::App& command, Arguments& arguments) {
    command.add_flag("--wait", arguments.wait.wait, "Wait until the service reaches the requested state");
    // Zero and negative times are refused while parsing, so the wait loop gets a deadline that
    // lies ahead.
    command.add_option("--timeout", arguments.wait.timeout_seconds, "Seconds to wait at most (default 30)")
        ->check(CLI::PositiveNumber);
}

// Shared by create and config, which write into the same ConfigOptions; this works because one run
// accepts a single subcommand.
void add_config_options(CLI::App& command, sc::ConfigOptions& config) {
    command.add_option("--binpath", config.binary_path, "Command line of the service's program");
    // Each use adds a word to the list, so own and interact can be given together.
    command.add_option("--type", config.type_words, "own, share, interact (may repeat)")
        ->check(CLI::IsMember({"own", "share", "interact", "kernel", "filesys"}));
    command.add_option("--start", config.start, "demand, auto or disabled")
        ->check(CLI::IsMember({"boot", "system", "auto", "demand", "disabled"}));
    command.add_option("--error", config.error_control, "ignore, normal, severe or critical")
        ->check(CLI::IsMember({"ignore", "normal", "severe", "critical"}));
    command.add_option("--display", config.display_name, "Display name");
    command.add_option("--depend", config.dependencies, "Services it depends on, separated by /");
    command.add_option("--group", config.group, "Load ordering group");
    command.add_option("--obj", config.object_name,
                       "Linux account the service runs as (LocalSystem: the daemon's)");
    command.add_flag("--plain", config.plain,
                     "An ordinary program that knows nothing of the service dispatcher");
    command
        .add_option("--ready", config.ready, "When an ordinary program runs: simple (once started) or notify")
        ->check(CLI::IsMember({"simple", "notify"}));
    command.add_option("--workdir", config.working_folder, "An ordinary program's working folder");
    command.add_option("--env", config.environment,
                       "NAME=value for an ordinary program's environment (may repeat)");
}

using Run = std::function<int(const Arguments&)>;

// A subcommand on one service: its NAME, and what runs once the command line is parsed.
CLI::App* add_service_command(CLI::App& app, const char* name, const char* help, Arguments& arguments,
                              std::function<int()>& action, Run run) {
    CLI::App* command = app.add_subcommand(name, help);
    command->add_option("NAME", arguments.name, "Service name")->required();
    // Two lambdas, run at two times: parsing calls the outer one, which merely stores the inner
    // one for main. run is copied into both because the parameter is gone by then, while arguments
    // and action are references to main's objects.
    command->callback([&arguments, &action, run] { action = [&arguments, run] { return run(arguments); }; });
    return command;
}

// The code is fixed when the command is set up; server, name and wait options are read from the
// arguments when the action runs.
Run control_run(DWORD code) {
    return [code](const Arguments& given) { return sc::control(given.server, given.name, code, given.wait); };
}

// The last branch serves "service", the default. Other words do not get this far, as the option's
// check refuses them: "driver" gives SERVICE_DRIVER and "all" both groups of bits.
DWORD type_code(const std::string& word) {
    return word == "driver" ? SERVICE_DRIVER : word == "all" ? SERVICE_DRIVER | SERVICE_WIN32 : SERVICE_WIN32;
}

// Works like type_code, with "active" as the word that falls through.
DWORD state_code(const std::string& word) {
    return word == "inactive" ? SERVICE_INACTIVE : word == "all" ? SERVICE_STATE_ALL : SERVICE_ACTIVE;
}

// Built by hand instead of through add_service_command, since NAME may be left out here: with a
// name one service is shown, without one the list.
void add_query(CLI::App& app, Arguments& arguments, std::function<int()>& action) {
    CLI::App* query = app.add_subcommand("query", "Show the status of one service, or list services");
    query->add_option("NAME", arguments.optional_name, "Service name");
    query->add_option("--type", arguments.type_filter, "service, driver or all")
        ->check(CLI::IsMember({"service", "driver", "all"}));
    query->add_option("--state", arguments.state_filter, "active, inactive or all")
        ->check(CLI::IsMember({"active", "inactive", "all"}));
    // Capturing by reference is enough although this function returns before the callback runs,
    // because both parameters refer to objects in main. The filter words become codes only inside
    // the action, after parsing has filled them in.
    query->callback([&] {
        action = [&] {
            return sc::query(arguments.server, arguments.optional_name, type_code(arguments.type_filter),
                             state_code(arguments.state_filter));
        };
    });
}

void add_controls(CLI::App& app, Arguments& arguments, std::function<int()>& action) {
    CLI::App* start = add_service_command(
        app, "start", "Start a service, with start arguments", arguments, action, [](const Arguments& given) {
            return sc::start(given.server, given.name, given.start_arguments, given.wait);
        });
    // Must follow add_service_command, which declares NAME: positionals are filled in order of
    // declaration, so in "start Spooler a b" the name is Spooler and the arguments are a and b.
    start->add_option("ARGS", arguments.start_arguments, "Arguments for the service's main routine");
    add_wait(*start, arguments);
    add_wait(*add_service_command(app, "stop", "Stop a service", arguments, action,
                                  control_run(SERVICE_CONTROL_STOP)),
             arguments);
    add_wait(*add_service_command(app, "pause", "Pause a service", arguments, action,
                                  control_run(SERVICE_CONTROL_PAUSE)),
             arguments);
    add_wait(*add_service_command(app, "continue", "Continue a paused service", arguments, action,
                                  control_run(SERVICE_CONTROL_CONTINUE)),
             arguments);
    // Has no --wait, since a status report aims at no state; sc::control would not wait for this
    // code either.
    add_service_command(app, "interrogate", "Ask a service to report its status", arguments, action,
                        control_run(SERVICE_CONTROL_INTERROGATE));
    // Cannot use control_run, which needs its code at set-up time; this one is known only after
    // parsing and so is read from the arguments inside the lambda.
    add_service_command(
        app, "control", "Send a control code (128 to 255 for the service's own)", arguments, action,
        [](const Arguments& given) { return sc::control(given.server, given.name, given.code, given.wait); })
        ->add_option("CODE", arguments.code, "Control code")
        ->required();
}

void add_database_commands(CLI::App& app, Arguments& arguments, std::function<int()>& action) {
    add_service_command(app, "qc", "Show the configuration of a service", arguments, action,
                        [](const Arguments& given) { return sc::query_config(given.server, given.name); });
    add_service_command(app, "enumdepend", "List the services that depend on a service", arguments, action,
                        [](const Arguments& given) { return sc::enum_dependents(given.server, given.name); });
    CLI::App* create = add_service_command(
        app, "create", "Install a service", arguments, action,
        [](const Arguments& given) { return sc::create(given.server, given.name, given.config); });
    add_config_options(*create, arguments.config);
    // Only create insists on a program; config uses the same options and may leave it out. The
    // lookup goes by name, so the options have to be added first.
    create->get_option("--binpath")->required();
    CLI::App* config = add_service_command(
        app, "config", "Change the configuration of a service", arguments, action,
        [](const Arguments& given) { return sc::change_config(given.server, given.name, given.config); });
    add_config_options(*config, arguments.config);
    add_service_command(app, "delete", "Remove a service once it has stopped", arguments, action,
                        [](const Arguments& given) { return sc::remove(given.server, given.name); });
    // --actions is required while --reset may be omitted, which leaves reset_seconds at its
    // initial value.
    CLI::App* failure = add_service_command(
        app, "failure", "Set what happens when a service fails", arguments, action,
        [](const Arguments& given) { return sc::failure(given.server, given.name, given.failure); });
    failure->add_option("--reset", arguments.failure.reset_seconds,
                        "Seconds without a failure after which the count starts again (0: never)");
    failure
        ->add_option(
            "--actions", arguments.failure.actions,
            "restart/MS or none/MS for the first, second, ... failure, separated by /; the last repeats")
        ->required();
    add_service_command(app, "qfailure", "Show what happens when a service fails", arguments, action,
                        [](const Arguments& given) { return sc::query_failure(given.server, given.name); });
}

} // namespace

int main(int argc, char** argv) {
    CLI::App app("Queries and controls services through the service control manager.");
    // Exactly one subcommand per run; the shared Arguments object and the single action rely on
    // it.
    app.require_subcommand(1);
    Arguments arguments;
    // Stays empty until the callback of a subcommand fills it during parsing.
    std::function<int()> action;
    tools::Servers servers;
    tools::add_server_options(app, servers, "Computer to talk to, as \\\\NAME (default: this one)");
    // All subcommands must be declared before the command line is parsed.
    add_query(app, arguments, action);
    add_controls(app, arguments, action);
    add_database_commands(app, arguments, action);
    if (auto exit_code = tools::parse_command_line(app, argc, argv))
        return *exit_code;
    // Calling an empty std::function would throw, so a run without an action ends as bad usage.
    if (!action)
        return tools::UsageError;
    // One parse serves several computers: the server is written into the arguments before the
    // action is called, and the action sees it because it holds them by reference.
    return tools::run_on_each(servers, [&](const std::string& server) {
        arguments.server = server;
        return action();
    });
}
