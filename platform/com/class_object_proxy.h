// The class object of a local server as its client holds it: CreateInstance and LockServer go to
// the server over the client's connection.
#pragma once

#include "com/client_channel.h"

#include <ntsys/com_object.h>

#include <memory>

namespace ntsys::com {

class ClassObjectProxy final : public ComObject<ClassObjectProxy, IClassFactory> {
  public:
    static HRESULT create(std::shared_ptr<ClientChannel> channel, REFCLSID clsid, REFIID riid, void** ppv);

    bool answers(REFIID riid) const { return riid == IID_IClassFactory; }
    HRESULT CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppvObject) override;
    HRESULT LockServer(BOOL fLock) override;

  private:
    friend ComObject;
    ClassObjectProxy(std::shared_ptr<ClientChannel> channel, REFCLSID clsid)
        : m_channel(std::move(channel)), m_clsid(clsid) {}
    ~ClassObjectProxy() = default;

    std::shared_ptr<ClientChannel> m_channel; // The connection to the server.
    const CLSID m_clsid;                      // The class the server makes.
};

} // namespace ntsys::com
