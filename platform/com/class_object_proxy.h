// The class object of a local server as its client holds it: CreateInstance and LockServer go to
// the server over the client's connection.
#pragma once

#include "client_channel.h"

#include <ntsys/com.h>

#include <atomic>
#include <memory>

namespace ntsys::com {

class ClassObjectProxy final : public IClassFactory {
  public:
    static HRESULT create(std::shared_ptr<ClientChannel> channel, REFCLSID clsid, REFIID riid, void** ppv);

    HRESULT QueryInterface(REFIID riid, void** ppvObject) override;
    ULONG AddRef() override;
    ULONG Release() override;
    HRESULT CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppvObject) override;
    HRESULT LockServer(BOOL fLock) override;

  private:
    ClassObjectProxy(std::shared_ptr<ClientChannel> channel, REFCLSID clsid)
        : m_channel(std::move(channel)), m_clsid(clsid) {}
    ~ClassObjectProxy() = default;

    std::shared_ptr<ClientChannel> m_channel; // The connection to the server.
    const CLSID m_clsid;                      // The class the server makes.
    std::atomic<ULONG> m_references{1};       // References the client's code holds.
};

} // namespace ntsys::com
