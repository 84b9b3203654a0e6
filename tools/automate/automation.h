// One object created by ProgID and driven by name through its IDispatch.
#pragma once

#include "common/exit_code.h"

#include <ntsys/com_ptr.h>

#include <cstdio>
#include <string>
#include <vector>

namespace automate {

using tools::ExitCode;

// One get, put or call, with its member found and its arguments read.
struct Action {
    enum class Verb { Get, Put, Call };
    Verb verb = Verb::Get;
    std::string name;
    DISPID id = 0;
    std::vector<ntsys::Variant> arguments;
};

class Automation {
  public:
    // Creates the object; on failure returns Refused with the reason in `error`.
    static ExitCode create(const std::string& progid, Automation& out, std::string& error);

    // Reads "get NAME", "put NAME VALUE" and "call NAME ARG..." words into actions, finding each
    // member, so that a mistake anywhere in the list is found before anything runs: UsageError for
    // words that do not fit, Refused for a member the object does not have.
    ExitCode plan(const std::vector<std::string>& words, std::vector<Action>& actions, std::string& error);
    // Runs the actions in order, printing results, up to the first that fails.
    ExitCode run(std::vector<Action>& actions, std::string& error);
    // Prints every property whose name starts with "Last", as the object's type information lists them.
    void print_last_properties(std::FILE* out);

  private:
    ExitCode member_id(const std::string& name, DISPID& id, std::string& error);
    // How many arguments the member takes, from the type information; -1 when unknown.
    int parameter_count(DISPID id);
    ExitCode invoke(const std::string& name, DISPID id, WORD flags, std::vector<ntsys::Variant>& arguments,
                    ntsys::Variant& result, std::string& error);

    ntsys::ComPtr<IDispatch> m_object; // The object the actions act on.
    ntsys::ComPtr<ITypeInfo> m_type;   // Its type information, when it has one.
};

} // namespace automate
