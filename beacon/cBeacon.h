// cBeacon: the one creatable class. An object has no fields of its own.
#pragma once

#include "Beacon.h"

#include <ntsys/com_server.h>

class cBeacon final : public ntsys::DispatchObject<_cBeacon> {
  public:
    explicit cBeacon(ntsys::ServerModule& module) : DispatchObject(module, IID__cBeacon) {}

    // Beeps four times half a second apart, then rests 20 seconds; 10,000 passes, about 59.7 hours,
    // unless its client goes first.
    HRESULT Beacon() override;
};
