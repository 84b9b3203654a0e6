// The console's only words for service states, kinds, start types and error control levels.
#include "GenericService.h"

namespace helmdesk {

namespace {

constexpr std::int32_t interactive_bit = 0x100;

// The position in the list is the code, so the order of the words must follow the numbers. With
// the five start types, 4 gives "Disabled" and 5 gives "Unknown"; a negative code is caught before
// it can index.
std::u16string word_of(std::int32_t code, std::initializer_list<std::u16string_view> words) {
    if (code < 0 || code >= static_cast<std::int32_t>(words.size()))
        return u"Unknown";
    return std::u16string(words.begin()[code]);
}

} // namespace

std::u16string GenericService::StartTypeStr(std::int32_t xlngPassed) const {
    return word_of(xlngPassed, {u"Boot Start", u"System Start", u"Automatic", u"Manual", u"Disabled"});
}

// State codes count from 1, so slot 0 is filled with "Unknown" to make 4 land on "Running".
std::u16string GenericService::CurrentStateStr(std::int32_t xlngCurrentState) const {
    return word_of(xlngCurrentState, {u"Unknown", u"Stopped", u"Start Pending", u"Stop Pending", u"Running",
                                      u"Continue Pending", u"Pause Pending", u"Paused"});
}

std::u16string GenericService::ErrCtrlStr(std::int32_t xlngPassed) const {
    return word_of(xlngPassed, {u"Ignore Errors", u"Normal Error Trapping", u"Servere Error Trapping",
                                u"Critical Error Trapping"});
}

std::u16string GenericService::ServiceTypeStr(std::int32_t xlngPassed) const {
    bool interactive = (xlngPassed & interactive_bit) != 0;
    // Taking the flag off leaves the plain kind: 0x110 becomes 16 and ends as "Interactive/Own
    // Proc", while 0x100 alone becomes 0 and ends as "Interactive/Unknown".
    std::int32_t code = interactive ? xlngPassed - interactive_bit : xlngPassed;
    std::u16string base;
    switch (code) {
    case 1:
        base = u"NT Device Drive";
        break;
    case 2:
        base = u"NT File System";
        break;
    case 16:
        base = interactive ? u"Own Proc" : u"Own Process";
        break;
    case 32:
        base = interactive ? u"Shared" : u"Shared Process";
        break;
    default:
        base = u"Unknown";
    }
    return interactive ? u"Interactive/" + base : base;
}

void GenericService::ServiceType(std::int32_t lngServiceType) {
    // 0x0B selects drivers, 0x30 selects Win32 services, and 0x3B is the two combined. Another
    // value, such as 0, falls back to the combination.
    bool known = lngServiceType == 0x0B || lngServiceType == 0x30 || lngServiceType == 0x3B;
    mlngServiceType = known ? lngServiceType : 0x3B;
}

} // namespace helmdesk
