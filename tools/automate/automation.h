// One object created by ProgID and driven by name through its IDispatch.
#pragma once

#include <ntsys/com_ptr.h>

#include <cstdio>
#include <string>
#include <vector>

namespace automate {

enum ExitCode { Done = 0, BadUsage = 1, NoObject = 2, NoMember = 3, CallFailed = 4 };

class Automation {
  public:
    // Creates the object; on failure returns NoObject with the reason in `error`.
    static ExitCode create(const std::string& progid, Automation& out, std::string& error);

    // Runs "get NAME", "put NAME VALUE" and "call NAME ARG..." actions in order, printing results.
    ExitCode run(const std::vector<std::string>& actions, std::string& error);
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
