// Reading and changing a service's configuration.
#include "scm/buffer_packer.h"
#include "scm/multi_string.h"
#include "scm/open_previews.h"
#include "scm/scm_call.h"

#include <ntsys/kernel.h>

using namespace ntsys;
using namespace ntsys::scm;

namespace {

// Holds the five texts as they will lie in the caller's buffer. bytes() adds up the sizes as they
// are, so each string must already carry its own terminators; nothing is added for them later.
struct ConfigTexts {
    std::string binary_path, group, dependencies, start_name, display_name;

    size_t bytes() const {
        return binary_path.size() + group.size() + dependencies.size() + start_name.size() +
               display_name.size();
    }
};

// The initializers follow the order in which ConfigTexts declares its members. All five are
// std::string, so two of them swapped would still compile and put a text under the wrong field.
ConfigTexts texts_of(const proto::ScmConfig& config) {
    return {with_terminator(config.binary_path()), with_terminator(config.load_order_group()),
            join_multi_string({config.dependencies().begin(), config.dependencies().end()}),
            with_terminator(config.start_name()), with_terminator(config.display_name())};
}

// The texts of a reply are outside input (it may come from another computer): none may hold a zero,
// and no dependency may be empty, or the caller would read another list than was sent.
bool sound_config(const proto::ScmConfig& config) {
    auto plain = [](const std::string& text) { return text.find('\0') == std::string::npos; };
    // An empty dependency would end the joined list early: "A", "", "B" would be laid out as
    // A\0\0B\0\0, and a reader would stop after A.
    for (const auto& dependency : config.dependencies()) {
        if (dependency.empty() || !plain(dependency))
            return false;
    }
    return plain(config.binary_path()) && plain(config.load_order_group()) && plain(config.start_name()) &&
           plain(config.display_name());
}

// Needs size to be at least the record plus texts.bytes(), which give_config has checked before it
// calls.
void pack_config(const proto::ScmConfig& config, const ConfigTexts& texts, void* buffer, DWORD size) {
    BufferPacker packer(buffer, size);
    QUERY_SERVICE_CONFIGA record{};
    record.dwServiceType = config.service_type();
    record.dwStartType = config.start_type();
    record.dwErrorControl = config.error_control();
    record.dwTagId = config.tag();
    // Each put_text gives the address the record must hold for that text, so all the texts go in
    // before put_record stores the finished record.
    record.lpBinaryPathName = packer.put_text(texts.binary_path);
    record.lpLoadOrderGroup = packer.put_text(texts.group);
    record.lpDependencies = packer.put_text(texts.dependencies);
    record.lpServiceStartName = packer.put_text(texts.start_name);
    record.lpDisplayName = packer.put_text(texts.display_name);
    packer.put_record(record);
}

// Lays a configuration out in the caller's buffer, or says how much it needs.
BOOL give_config(const proto::ScmConfig& config, LPQUERY_SERVICE_CONFIGA buffer, DWORD size, LPDWORD needed) {
    if (!sound_config(config))
        return fail(RPC_X_BAD_STUB_DATA);
    ConfigTexts texts = texts_of(config);
    // The dependencies count with their list ending: "A" and "B" take 5 bytes (A\0B\0\0), and an
    // empty list takes 2. The sum is handed to the caller before the size is judged, so it is
    // known on success as well as on failure.
    size_t bytes = sizeof(QUERY_SERVICE_CONFIGA) + texts.bytes();
    *needed = static_cast<DWORD>(bytes);
    // A null buffer is too small whatever size says, which lets a caller ask for the size first. A
    // buffer of exactly the needed bytes is enough.
    if (!buffer || size < bytes)
        return fail(ERROR_INSUFFICIENT_BUFFER);
    pack_config(config, texts, buffer, size);
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

} // namespace

extern "C" BOOL QueryServiceConfigA(SC_HANDLE hService, LPQUERY_SERVICE_CONFIGA lpServiceConfig,
                                    DWORD cbBufSize, LPDWORD pcbBytesNeeded) {
    if (!find_handle(hService))
        return fail(ERROR_INVALID_HANDLE);
    if (!pcbBytesNeeded)
        return fail(ERROR_INVALID_PARAMETER);
    // A previewed configuration answers without a query to the daemon from here, yet passes
    // through the same checks and layout as a fresh reply.
    if (auto previewed = previewed_config(hService))
        return give_config(*previewed, lpServiceConfig, cbBufSize, pcbBytesNeeded);
    auto service = handle_of(hService, HandleKind::Service);
    if (!service)
        return FALSE;
    proto::ScmCall call;
    call.mutable_query_config()->set_handle(service->id);
    proto::ScmReply reply;
    if (call_scm(*service->connection, call, reply) != ERROR_SUCCESS)
        return FALSE;
    return give_config(reply.config(), lpServiceConfig, cbBufSize, pcbBytesNeeded);
}

extern "C" BOOL ChangeServiceConfigA(SC_HANDLE hService, DWORD dwServiceType, DWORD dwStartType,
                                     DWORD dwErrorControl, LPCSTR lpBinaryPathName, LPCSTR lpLoadOrderGroup,
                                     LPDWORD lpdwTagId, LPCSTR lpDependencies, LPCSTR lpServiceStartName,
                                     LPCSTR /*lpPassword*/, LPCSTR lpDisplayName) {
    auto service = handle_of(hService, HandleKind::Service);
    if (!service)
        return FALSE;
    proto::ScmCall call;
    auto* change = call.mutable_change_config();
    change->set_handle(service->id);
    // A field left unset in the message stands for "no change", so SERVICE_NO_CHANGE must never be
    // sent as if it were a value.
    if (dwServiceType != SERVICE_NO_CHANGE)
        change->set_service_type(dwServiceType);
    if (dwStartType != SERVICE_NO_CHANGE)
        change->set_start_type(dwStartType);
    if (dwErrorControl != SERVICE_NO_CHANGE)
        change->set_error_control(dwErrorControl);
    // For the texts a null pointer means no change, while an empty string is sent and replaces the
    // old text.
    if (lpBinaryPathName)
        change->set_binary_path(lpBinaryPathName);
    if (lpLoadOrderGroup)
        change->set_load_order_group(lpLoadOrderGroup);
    if (lpDependencies) {
        // Taking the mutable list marks it as present even if no name follows. So an empty
        // lpDependencies sends an empty list, which differs from a null pointer, where no list is
        // sent.
        auto* dependencies = change->mutable_dependencies();
        for (const auto& dependency : split_multi_string(lpDependencies))
            dependencies->add_names(dependency);
    }
    if (lpServiceStartName)
        change->set_start_name(lpServiceStartName);
    if (lpDisplayName)
        change->set_display_name(lpDisplayName);
    change->set_wants_tag(lpdwTagId != nullptr);
    proto::ScmReply reply;
    if (call_scm(*service->connection, call, reply) != ERROR_SUCCESS)
        return FALSE;
    // The tag is written only after the call succeeded; on failure the caller's variable keeps its
    // value.
    if (lpdwTagId)
        *lpdwTagId = reply.handle().tag();
    return TRUE;
}
