// A client's connection to one server program, shared by the class object and the objects it made.
#pragma once

#include "core/error.h"
#include "core/fd.h"
#include <ntsys/winerror.h>

#include <memory>
#include <mutex>
#include <string>

namespace ntsys::com {

class ClientChannel {
  public:
    explicit ClientChannel(Fd fd) : m_fd(std::move(fd)) {}

    // Sends one request and waits for its reply; RPC_E_DISCONNECTED once the server has gone.
    HRESULT call(const std::string& request, std::string& reply);

  private:
    bool receive_reply(std::string& reply);

    std::mutex m_mutex; // One request at a time, whichever thread makes it.
    Fd m_fd;            // The socket; closed for good after the first failure.
};

} // namespace ntsys::com
