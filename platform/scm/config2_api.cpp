// ChangeServiceConfig2A and QueryServiceConfig2A: the failure actions, and the ntsys level that
// makes a service an ordinary program; the text such a program gives with STATUS=.
#include "scm/buffer_packer.h"
#include "scm/multi_string.h"
#include "scm/scm_call.h"

#include <ntsys/kernel.h>

#include <cstring>

using namespace ntsys;
using namespace ntsys::scm;

namespace {

// Carries two levels of a service's configuration between the caller's records and the messages
// exchanged over the service handle's connection. A change checks the record, copies it into a
// message and sends it. A query sends the level, checks the reply, works out the bytes needed and
// packs only when the buffer holds them. The size calculation and the packing must agree byte for
// byte, since the pack functions do not check for room themselves. This limit on actions applies
// in both directions.
constexpr DWORD max_actions = 16;

// A std::string must not be built from a null pointer, so null becomes an empty text; the receiver
// cannot tell the two apart.
std::string text_or_empty(const char* text) {
    return text ? text : "";
}

// Reads cActions entries from lpsaActions without checking; the caller must have refused a null
// array with a count above 0 and a count over max_actions.
void fill_failure(proto::ScmFailureActions& out, const SERVICE_FAILURE_ACTIONSA& in) {
    out.set_reset_period(in.dwResetPeriod);
    for (DWORD at = 0; at < in.cActions; ++at) {
        auto* action = out.add_actions();
        action->set_type(in.lpsaActions[at].Type);
        action->set_delay(in.lpsaActions[at].Delay);
    }
}

void fill_program(proto::ScmProgram& out, const NTSYS_SERVICE_PROGRAMA& in) {
    out.set_kind(in.dwKind);
    out.set_working_folder(text_or_empty(in.lpWorkingDirectory));
    // A null environment adds no entries and so leaves the list empty.
    if (in.lpEnvironment) {
        for (const auto& entry : split_multi_string(in.lpEnvironment))
            out.add_environment(entry);
    }
    out.set_line_limit(in.dwOutputLineLimit);
    out.set_rate_limit(in.dwOutputRateLimit);
    out.set_open_files(in.dwOpenFileLimit);
}

// A reply is outside input (it may come from another computer): no more actions than a service may
// have, no zero inside a text, no empty entry in the environment's list.
bool sound_config2(const proto::ScmConfig2& info) {
    auto plain = [](const std::string& text) { return text.find('\0') == std::string::npos; };
    // In a list of zero-terminated texts an empty entry marks the end, so the entries after it
    // would be lost to the caller. A zero inside an entry would split it in two.
    for (const auto& entry : info.program().environment()) {
        if (entry.empty() || !plain(entry))
            return false;
    }
    // Bounding the count here also bounds the size that failure_bytes computes and the number of
    // actions that pack_failure writes.
    return info.failure_actions().actions_size() <= static_cast<int>(max_actions) &&
           plain(info.program().working_folder());
}

// The record first, then its actions, then its texts, all in the caller's buffer.
DWORD failure_bytes(const proto::ScmFailureActions& failure) {
    // The last 2 bytes are the zeros of two empty texts. Three actions need the record, 3 *
    // sizeof(SC_ACTION) and 2.
    return static_cast<DWORD>(sizeof(SERVICE_FAILURE_ACTIONSA) + failure.actions_size() * sizeof(SC_ACTION) +
                              2);
}

// The size must be at least failure_bytes of the same message, or the texts would overwrite the
// actions.
void pack_failure(const proto::ScmFailureActions& failure, LPBYTE buffer, DWORD size) {
    BufferPacker packer(buffer, size);
    SERVICE_FAILURE_ACTIONSA record{};
    record.dwResetPeriod = failure.reset_period();
    record.cActions = static_cast<DWORD>(failure.actions_size());
    // The actions are written directly behind the place of the record, which the packer does not
    // know about; only the size checked beforehand keeps them apart from the texts.
    auto* actions = reinterpret_cast<SC_ACTION*>(buffer + sizeof(record));
    for (int at = 0; at < failure.actions_size(); ++at)
        actions[at] = {failure.actions(at).type(), failure.actions(at).delay()};
    record.lpsaActions = record.cActions ? actions : nullptr;
    // Each text is a single zero at the far end of the buffer: with a size of 100 they lie at
    // offsets 99 and 98.
    record.lpRebootMsg = packer.put_text(std::string(1, '\0'));
    record.lpCommand = packer.put_text(std::string(1, '\0'));
    // Written last, when its pointers are known; as the first record put, it still lands at offset
    // 0.
    packer.put_record(record);
}

// Both texts are held as they will lie in the buffer, terminators included, so their sizes can be
// added up directly and the same strings are then copied.
struct ProgramTexts {
    std::string folder, environment;
};

ProgramTexts program_texts(const proto::ScmProgram& program) {
    return {with_terminator(program.working_folder()),
            join_multi_string({program.environment().begin(), program.environment().end()})};
}

void pack_program(const proto::ScmProgram& program, const ProgramTexts& texts, LPBYTE buffer, DWORD size) {
    BufferPacker packer(buffer, size);
    NTSYS_SERVICE_PROGRAMA record{};
    record.dwKind = program.kind();
    record.dwOutputLineLimit = program.line_limit();
    record.dwOutputRateLimit = program.rate_limit();
    record.dwOpenFileLimit = program.open_files();
    // The folder goes to the very end and the environment right before it. For "/srv", 5 bytes
    // with its zero, and a size of 200, the folder starts at offset 195.
    record.lpWorkingDirectory = packer.put_text(texts.folder);
    record.lpEnvironment = packer.put_text(texts.environment);
    packer.put_record(record);
}

} // namespace

extern "C" BOOL ChangeServiceConfig2A(SC_HANDLE hService, DWORD dwInfoLevel, LPVOID lpInfo) {
    auto service = handle_of(hService, HandleKind::Service);
    if (!service)
        return FALSE;
    proto::ScmCall call;
    auto* change = call.mutable_change_config2();
    change->set_handle(service->id);
    if (dwInfoLevel == SERVICE_CONFIG_FAILURE_ACTIONS) {
        auto* failure = static_cast<const SERVICE_FAILURE_ACTIONSA*>(lpInfo);
        // Checked before fill_failure reads the array. A null array is accepted when the count is
        // 0.
        if (!failure || failure->cActions > max_actions || (failure->cActions && !failure->lpsaActions))
            return fail(ERROR_INVALID_PARAMETER);
        fill_failure(*change->mutable_config()->mutable_failure_actions(), *failure);
    } else if (dwInfoLevel == NTSYS_SERVICE_CONFIG_PROGRAM) {
        auto* program = static_cast<const NTSYS_SERVICE_PROGRAMA*>(lpInfo);
        if (!program)
            return fail(ERROR_INVALID_PARAMETER);
        fill_program(*change->mutable_config()->mutable_program(), *program);
    } else {
        return fail(ERROR_INVALID_LEVEL);
    }
    proto::ScmReply reply;
    return call_scm(*service->connection, call, reply) == ERROR_SUCCESS;
}

extern "C" BOOL QueryServiceConfig2A(SC_HANDLE hService, DWORD dwInfoLevel, LPBYTE lpBuffer, DWORD cbBufSize,
                                     LPDWORD pcbBytesNeeded) {
    auto service = handle_of(hService, HandleKind::Service);
    if (!service)
        return FALSE;
    // Required even when a buffer is given, because the size is written through it on either path
    // below.
    if (!pcbBytesNeeded)
        return fail(ERROR_INVALID_PARAMETER);
    // Refusing other levels before the call also lets the else branch below stand for the program
    // level alone.
    if (dwInfoLevel != SERVICE_CONFIG_FAILURE_ACTIONS && dwInfoLevel != NTSYS_SERVICE_CONFIG_PROGRAM)
        return fail(ERROR_INVALID_LEVEL);
    proto::ScmCall call;
    call.mutable_query_config2()->set_handle(service->id);
    call.mutable_query_config2()->set_level(dwInfoLevel);
    proto::ScmReply reply;
    if (call_scm(*service->connection, call, reply) != ERROR_SUCCESS)
        return FALSE;
    const auto& info = reply.config2();
    // Must come before any size is computed or byte packed, as both rely on the bounds checked
    // there.
    if (!sound_config2(info))
        return fail(RPC_X_BAD_STUB_DATA);
    if (dwInfoLevel == SERVICE_CONFIG_FAILURE_ACTIONS) {
        *pcbBytesNeeded = failure_bytes(info.failure_actions());
        // The needed size is already stored, so a caller can ask with a null buffer first and call
        // again with one of that size.
        if (!lpBuffer || cbBufSize < *pcbBytesNeeded)
            return fail(ERROR_INSUFFICIENT_BUFFER);
        pack_failure(info.failure_actions(), lpBuffer, cbBufSize);
    } else {
        // Built once and used for both measuring and packing, so the two cannot differ.
        ProgramTexts texts = program_texts(info.program());
        *pcbBytesNeeded = static_cast<DWORD>(sizeof(NTSYS_SERVICE_PROGRAMA) + texts.folder.size() +
                                             texts.environment.size());
        if (!lpBuffer || cbBufSize < *pcbBytesNeeded)
            return fail(ERROR_INSUFFICIENT_BUFFER);
        pack_program(info.program(), texts, lpBuffer, cbBufSize);
    }
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

extern "C" BOOL NtsysQueryServiceStatusTextA(SC_HANDLE hService, LPSTR lpBuffer, DWORD cchBuffer,
                                             LPDWORD pcchNeeded) {
    proto::ScmReply reply;
    if (query_status(hService, pcchNeeded, reply) != ERROR_SUCCESS)
        return FALSE;
    const std::string& text = reply.status().status_text();
    // With a zero inside, the caller would see a text shorter than the length reported.
    if (text.find('\0') != std::string::npos)
        return fail(RPC_X_BAD_STUB_DATA);
    *pcchNeeded = static_cast<DWORD>(text.size() + 1);
    // The count includes the terminating zero: "ready" needs 6, and a buffer of 5 is refused
    // instead of receiving a shortened text.
    if (!lpBuffer || cchBuffer < text.size() + 1)
        return fail(ERROR_INSUFFICIENT_BUFFER);
    std::memcpy(lpBuffer, text.c_str(), text.size() + 1);
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}
