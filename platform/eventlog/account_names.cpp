// LookupAccountSidA: the account a SID of the form S-1-5-21-UID names, asked of the computer the
// SID comes from, so that another computer's users are named by it and not by this one's accounts.
#include "eventlog/event_handles.h"
#include "eventlog/record/event_record.h"

#include <ntsys/eventlog.h>
#include <ntsys/kernel.h>

#include <cstring>
#include <string>

using namespace ntsys;

namespace {

// Copies the text with its zero when it fits; otherwise tells the size needed, zero included.
bool hand_out(const std::string& text, LPSTR buffer, LPDWORD size) {
    bool fits = buffer && *size > text.size();
    if (fits) {
        std::memcpy(buffer, text.data(), text.size());
        buffer[text.size()] = '\0';
        *size = static_cast<DWORD>(text.size());
    } else {
        *size = static_cast<DWORD>(text.size() + 1);
    }
    return fits;
}

} // namespace

extern "C" BOOL LookupAccountSidA(LPCSTR lpSystemName, PSID Sid, LPSTR Name, LPDWORD cchName,
                                  LPSTR ReferencedDomainName, LPDWORD cchReferencedDomainName,
                                  PSID_NAME_USE peUse) {
    if (!Sid || !cchName || !cchReferencedDomainName || !peUse)
        return eventlog::fail_with(ERROR_INVALID_PARAMETER);
    // A SID is as long as its count of sub-authorities says: eight bytes and four for each.
    const auto* bytes = static_cast<const unsigned char*>(Sid);
    size_t length = 8 + 4 * size_t(bytes[1]);
    long long uid = eventlog::uid_of_sid(std::string(static_cast<const char*>(Sid), length));
    if (uid < 0)
        return eventlog::fail_with(ERROR_NONE_MAPPED);
    auto connection = client::connection_for(lpSystemName);
    if (connection.is_error())
        return eventlog::fail_with(connection.error().win32_code());
    proto::EventLogCall call;
    call.mutable_name_user()->set_uid(static_cast<std::uint32_t>(uid));
    proto::EventLogReply reply;
    DWORD error = client::call_subsystem(*connection.value(), call, reply);
    if (error != ERROR_SUCCESS)
        return eventlog::fail_with(error);
    // The names are outside input when another computer gave them: texts without a zero, of a length
    // a name can have.
    for (const std::string* text : {&reply.name_user().name(), &reply.name_user().domain()}) {
        if (text->size() > 256 || text->find('\0') != std::string::npos)
            return eventlog::fail_with(RPC_X_BAD_STUB_DATA);
    }
    bool name_fits = hand_out(reply.name_user().name(), Name, cchName);
    bool domain_fits = hand_out(reply.name_user().domain(), ReferencedDomainName, cchReferencedDomainName);
    if (!name_fits || !domain_fits)
        return eventlog::fail_with(ERROR_INSUFFICIENT_BUFFER);
    *peUse = SidTypeUser;
    return TRUE;
}
