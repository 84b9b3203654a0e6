// The console's service client: lists the services of one computer and starts and controls them.
#pragma once

#include "ObjectData.h"

#include <ntsys/scm.h>

#include <memory>
#include <string>

namespace helmdesk {

class GenericService {
  public:
    // Whether the service is now in the given state; no message when it cannot be opened.
    bool CheckStatus(const std::u16string& xstrServiceName, std::int32_t xlngStateToCheck);
    // Starts the service (code 9) or sends it a control code; a Boolean variant, true when accepted.
    Variant Control_Service(std::int32_t xlngControlCode, const std::u16string& xstrServiceName);
    // The table of every service of ServiceType, or the previous table when this report fails.
    Variant GetServiceStatus();
    std::u16string StartTypeStr(std::int32_t xlngPassed) const;
    std::u16string ComputerName() const { return mstrComputerName; }
    void ComputerName(std::u16string xstrComputerName) { mstrComputerName = std::move(xstrComputerName); }
    std::u16string CurrentStateStr(std::int32_t xlngCurrentState) const;
    std::int32_t ServiceType() const { return mlngServiceType; }
    void ServiceType(std::int32_t lngServiceType);
    std::u16string ServiceTypeStr(std::int32_t xlngPassed) const;
    std::u16string ErrCtrlStr(std::int32_t xlngPassed) const;

  private:
    static std::u16string StringFromAnsiPointer(const char* pointer);
    // The kept table as the report hands it out: a variant holding it, or holding no object.
    Variant ResultTable() const { return Variant(std::shared_ptr<VariantObject>(mobjServices)); }
    void AddServiceRow(ObjectData& table, std::int32_t row, const ENUM_SERVICE_STATUSA& record,
                       SC_HANDLE manager);

    std::int32_t mlngServiceType = 0x30;      // Which kinds the report lists: 0x0B, 0x30 or 0x3B.
    std::u16string mstrComputerName;          // Empty for the local computer, else passed on unchanged.
    std::shared_ptr<ObjectData> mobjServices; // Table of the last report that found services.
};

// Shows "Failed: Error n, <system text>" titled with the program's name, and waits for OK.
void ShowFailureMessage(unsigned long error_number);

} // namespace helmdesk
