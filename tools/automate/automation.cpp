#include "automation.h"

#include "argument_value.h"

#include <ntsys/text.h>

#include <algorithm>
#include <cstring>

namespace automate {

namespace {

std::string hex(HRESULT hr) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "0x%08X", static_cast<unsigned>(hr));
    return buffer;
}

bool is_action(const std::string& word) {
    return word == "get" || word == "put" || word == "call";
}

} // namespace

ExitCode Automation::create(const std::string& progid, Automation& out, std::string& error) {
    std::u16string name = ntsys::to_utf16(progid);
    CLSID clsid{};
    if (HRESULT hr = CLSIDFromProgID(name.c_str(), &clsid); FAILED(hr)) {
        error = "no class is registered as " + progid + " (" + hex(hr) + ")";
        return NoObject;
    }
    HRESULT hr = CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_IDispatch, out.m_object.put_void());
    if (FAILED(hr)) {
        error = "cannot create " + progid + " (" + hex(hr) + ")";
        return NoObject;
    }
    UINT count = 0;
    if (SUCCEEDED(out.m_object->GetTypeInfoCount(&count)) && count > 0)
        out.m_object->GetTypeInfo(0, 0, out.m_type.put());
    return Done;
}

ExitCode Automation::member_id(const std::string& name, DISPID& id, std::string& error) {
    std::u16string wide = ntsys::to_utf16(name);
    LPOLESTR names[] = {wide.data()};
    if (FAILED(m_object->GetIDsOfNames(IID_IUnknown, names, 1, 0, &id))) {
        error = "the object has no member " + name;
        return NoMember;
    }
    return Done;
}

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
    for (auto it = arguments.rbegin(); it != arguments.rend(); ++it)
        reversed.push_back(*it->get());
    DISPID put_id = DISPID_PROPERTYPUT;
    DISPPARAMS params{reversed.data(), nullptr, static_cast<UINT>(reversed.size()), 0};
    if (flags & DISPATCH_PROPERTYPUT) {
        params.rgdispidNamedArgs = &put_id;
        params.cNamedArgs = 1;
    }
    EXCEPINFO exception{};
    UINT argument_error = 0;
    HRESULT hr =
        m_object->Invoke(id, IID_IUnknown, 0, flags, &params, result.put(), &exception, &argument_error);
    if (FAILED(hr)) {
        error = name + " failed: " + hex(hr == DISP_E_EXCEPTION ? exception.scode : hr);
        if (hr == DISP_E_TYPEMISMATCH || hr == DISP_E_OVERFLOW)
            error += " (argument " + std::to_string(reversed.size() - argument_error) + " does not fit)";
        SysFreeString(exception.bstrSource);
        SysFreeString(exception.bstrDescription);
        SysFreeString(exception.bstrHelpFile);
        return CallFailed;
    }
    return Done;
}

ExitCode Automation::run(const std::vector<std::string>& actions, std::string& error) {
    for (size_t i = 0; i < actions.size();) {
        const std::string& action = actions[i];
        if (!is_action(action) || i + 1 >= actions.size()) {
            error = "expected get NAME, put NAME VALUE or call NAME [ARGUMENT...] at \"" + action + "\"";
            return BadUsage;
        }
        const std::string& name = actions[i + 1];
        i += 2;
        DISPID id = 0;
        if (ExitCode code = member_id(name, id, error); code != Done)
            return code;
        int wanted = action == "put" ? 1 : action == "get" ? 0 : parameter_count(id);
        std::vector<ntsys::Variant> arguments;
        // Without type information, a call's arguments run up to the next action word.
        while (i < actions.size() &&
               (wanted < 0 ? !is_action(actions[i]) : static_cast<int>(arguments.size()) < wanted)) {
            auto value = parse_value(actions[i]);
            if (!value) {
                error = "cannot read the value \"" + actions[i] + "\"";
                return BadUsage;
            }
            arguments.push_back(std::move(*value));
            ++i;
        }
        if (wanted >= 0 && static_cast<int>(arguments.size()) < wanted) {
            error = name + " takes " + std::to_string(wanted) + " argument(s)";
            return BadUsage;
        }
        WORD flags = action == "put"   ? DISPATCH_PROPERTYPUT
                     : action == "get" ? DISPATCH_PROPERTYGET
                                       : DISPATCH_METHOD | DISPATCH_PROPERTYGET;
        ntsys::Variant result;
        if (ExitCode code = invoke(name, id, flags, arguments, result, error); code != Done)
            return code;
        if (action != "put" && result.type() != VT_EMPTY)
            std::printf("%s = %s\n", name.c_str(), format_value(*result.get()).c_str());
    }
    return Done;
}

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
        if (invoke(text, function->memid, DISPATCH_PROPERTYGET, none, value, error) == Done)
            std::fprintf(out, "%s = %s\n", text.c_str(), format_value(*value.get()).c_str());
    }
}

} // namespace automate
