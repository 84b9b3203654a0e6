// An Invoke that arrived from a client, read from its request and run on the serving thread.
#pragma once

#include "com/wire.h"

#include <ntsys/com_ptr.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace ntsys::com {

class IncomingCall {
  public:
    ~IncomingCall();
    // Reads the call after its object identifier; null when the request is malformed.
    static std::unique_ptr<IncomingCall> read(wire::Reader& request, ComPtr<IDispatch> object);
    // Calls the object and gives the reply: the result, every by-reference value and the exception.
    std::string run();

  private:
    IncomingCall() = default;

    ComPtr<IDispatch> m_object;          // The object called.
    DISPID m_member = 0;                 // The member called.
    WORD m_flags = 0;                    // DISPATCH_METHOD and the rest.
    LCID m_locale = 0;                   // The caller's locale.
    std::vector<VARIANT> m_values;       // The arguments as sent, last first; the call's own copies.
    std::vector<std::uint8_t> m_passing; // How each argument is passed.
    std::vector<DISPID> m_named;         // Named arguments' identifiers.
    bool m_wants_result = false;         // Whether the caller gave a result variant.
};

} // namespace ntsys::com
