#include "automation.h"

#include "argument_value.h"
#include "common/hex.h"
#include "common/visible_text.h"

#include <ntsys/text.h>

#include <algorithm>
#include <cstring>

namespace automate {

namespace {

std::string hex(HRESULT hr) {
    return "0x" + tools::hex_number(static_cast<unsigned>(hr), 8);
}

// In a call without type information these words also end the argument list, so they cannot be
// passed there as plain arguments.
bool is_action(const std::string& word) {
    return word == "get" || word == "put" || word == "call";
}

} // namespace

ExitCode Automation::create(const std::string& progid, Automation& out, std::string& error) {
    std::u16string name = ntsys::to_utf16(progid);
    CLSID clsid{};
    if (HRESULT hr = CLSIDFromProgID(name.c_str(), &clsid); FAILED(hr)) {
        error = "no class is registered as " + progid + " (" + hex(hr) + ")";
        return tools::Refused;
    }
    HRESULT hr = CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_IDispatch, out.m_object.put_void());
    if (FAILED(hr)) {
        error = "cannot create " + progid + " (" + hex(hr) + ")";
        return tools::Refused;
    }
    // Type information is optional. Without it the object still works, but parameter_count answers
    // -1 and print_last_properties prints nothing.
    UINT count = 0;
    if (SUCCEEDED(out.m_object->GetTypeInfoCount(&count)) && count > 0)
        out.m_object->GetTypeInfo(0, 0, out.m_type.put());
    return tools::Done;
}

ExitCode Automation::member_id(const std::string& name, DISPID& id, std::string& error) {
    std::u16string wide = ntsys::to_utf16(name);
    LPOLESTR names[] = {wide.data()};
    if (FAILED(m_object->GetIDsOfNames(IID_IUnknown, names, 1, 0, &id))) {
        error = "the object has no member " + name;
        return tools::Refused;
    }
    return tools::Done;
}

// Gives the number of arguments a caller has to supply, or -1 when it cannot be told. Property
// setters are skipped, because their parameters include the new value.
int Automation::parameter_count(DISPID id) {
    TYPEATTR* attributes = nullptr;
    if (!m_type || FAILED(m_type->GetTypeAttr(&attributes)))
        return -1;
    for (UINT i = 0; i < attributes->cFuncs; ++i) {
        FUNCDESC* function = nullptr;
        if (FAILED(m_type->GetFuncDesc(i, &function)) || function->memid != id ||
            function->invkind == INVOKE_PROPERTYPUT)
            continue;
        int count = function->cParams;
        // A last parameter marked as the return value is filled by the object, so a function
        // described with 3 parameters takes 2 arguments.
        if (count > 0 && (function->lprgelemdescParam[count - 1].paramdesc.wParamFlags & PARAMFLAG_FRETVAL))
            --count;
        return count;
    }
    return -1;
}

ExitCode Automation::invoke(const std::string& name, DISPID id, WORD flags,
                            std::vector<ntsys::Variant>& arguments, ntsys::Variant& result,
                            std::string& error) {
    // The arguments go last first.
    std::vector<VARIANT> reversed;
    // These are flat copies that share strings and arrays with the originals. The caller's
    // arguments still own them and must outlive the call, and the copies must not be cleared.
    for (auto it = arguments.rbegin(); it != arguments.rend(); ++it)
        reversed.push_back(*it->get());
    DISPID put_id = DISPID_PROPERTYPUT;
    DISPPARAMS params{reversed.data(), nullptr, static_cast<UINT>(reversed.size()), 0};
    // IDispatch expects the new value of a property as a named argument with this special
    // identifier.
    if (flags & DISPATCH_PROPERTYPUT) {
        params.rgdispidNamedArgs = &put_id;
        params.cNamedArgs = 1;
    }
    EXCEPINFO exception{};
    UINT argument_error = 0;
    HRESULT hr =
        m_object->Invoke(id, IID_IUnknown, 0, flags, &params, result.put(), &exception, &argument_error);
    if (FAILED(hr)) {
        // DISP_E_EXCEPTION only says that the object raised an error. The object's own code is in
        // scode.
        error = name + " failed: " + hex(hr == DISP_E_EXCEPTION ? exception.scode : hr);
        // The index counts in the reversed list, so it is turned back into the typed order: of 3
        // arguments, index 0 is argument 3 and index 2 is argument 1.
        if (hr == DISP_E_TYPEMISMATCH || hr == DISP_E_OVERFLOW)
            error += " (argument " + std::to_string(reversed.size() - argument_error) + " does not fit)";
        // The caller owns these strings after a failed call. The structure starts zeroed, so those
        // the object left out are null, which SysFreeString accepts.
        SysFreeString(exception.bstrSource);
        SysFreeString(exception.bstrDescription);
        SysFreeString(exception.bstrHelpFile);
        return tools::Refused;
    }
    return tools::Done;
}

ExitCode Automation::plan(const std::vector<std::string>& words, std::vector<Action>& actions,
                          std::string& error) {
    for (size_t i = 0; i < words.size();) {
        const std::string& word = words[i];
        if (!is_action(word) || i + 1 >= words.size()) {
            error = "expected get NAME, put NAME VALUE or call NAME [ARGUMENT...] at \"" + word + "\"";
            return tools::UsageError;
        }
        Action action;
        action.verb = word == "put"   ? Action::Verb::Put
                      : word == "get" ? Action::Verb::Get
                                      : Action::Verb::Call;
        action.name = words[i + 1];
        i += 2;
        if (ExitCode code = member_id(action.name, action.id, error); code != tools::Done)
            return code;
        int wanted = action.verb == Action::Verb::Put   ? 1
                     : action.verb == Action::Verb::Get ? 0
                                                        : parameter_count(action.id);
        // Without type information, a call's arguments run up to the next action word.
        while (i < words.size() &&
               (wanted < 0 ? !is_action(words[i]) : static_cast<int>(action.arguments.size()) < wanted)) {
            std::string problem;
            auto value = parse_value(words[i], &problem);
            if (!value) {
                // A value too deep to read is too long to show.
                error = words[i].size() <= 200
                            ? "cannot read the value \"" + words[i] + "\": " + problem
                            : "cannot read argument " + std::to_string(action.arguments.size() + 1) + " of " +
                                  action.name + ": " + problem;
                return tools::UsageError;
            }
            action.arguments.push_back(std::move(*value));
            ++i;
        }
        if (wanted >= 0 && static_cast<int>(action.arguments.size()) < wanted) {
            error = action.name + " takes " + std::to_string(wanted) + " argument(s)";
            return tools::UsageError;
        }
        actions.push_back(std::move(action));
    }
    return tools::Done;
}

// Stops at the first failure. Actions before it have already taken effect and printed their
// results.
ExitCode Automation::run(std::vector<Action>& actions, std::string& error) {
    for (Action& action : actions) {
        // A call is also allowed to read a property, which reaches properties that take arguments.
        WORD flags = action.verb == Action::Verb::Put   ? DISPATCH_PROPERTYPUT
                     : action.verb == Action::Verb::Get ? DISPATCH_PROPERTYGET
                                                        : DISPATCH_METHOD | DISPATCH_PROPERTYGET;
        ntsys::Variant result;
        if (ExitCode code = invoke(action.name, action.id, flags, action.arguments, result, error);
            code != tools::Done)
            return code;
        // A method without a result leaves the variant empty, and then no line is printed.
        if (action.verb != Action::Verb::Put && result.type() != VT_EMPTY)
            std::printf("%s = %s\n", tools::visible(action.name).c_str(),
                        tools::visible(format_value(*result.get())).c_str());
    }
    return tools::Done;
}

// Finds the readable properties whose names begin with "Last", in that exact case, and prints
// their current values to the given stream. Without type information there is nothing to search.
void Automation::print_last_properties(std::FILE* out) {
    TYPEATTR* attributes = nullptr;
    if (!m_type || FAILED(m_type->GetTypeAttr(&attributes)))
        return;
    for (UINT i = 0; i < attributes->cFuncs; ++i) {
        FUNCDESC* function = nullptr;
        ntsys::Bstr name;
        if (FAILED(m_type->GetFuncDesc(i, &function)) || function->invkind != INVOKE_PROPERTYGET ||
            FAILED(m_type->GetDocumentation(function->memid, name.put(), nullptr, nullptr, nullptr)) ||
            !name.view().starts_with(u"Last"))
            continue;
        std::vector<ntsys::Variant> none;
        ntsys::Variant value;
        std::string error;
        std::string text = ntsys::to_utf8(name.view());
        // A property that cannot be read is left out and its error dropped, so the others are
        // still printed.
        if (invoke(text, function->memid, DISPATCH_PROPERTYGET, none, value, error) == tools::Done)
            std::fprintf(out, "%s = %s\n", text.c_str(), tools::visible(format_value(*value.get())).c_str());
    }
}

} // namespace automate
