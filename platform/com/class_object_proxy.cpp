/*
 * Turns IClassFactory calls into request messages, sends them over a shared ClientChannel and
 * decodes the replies. A failure of the channel or a reply too short to decode ends the call, the
 * latter as RPC_E_DISCONNECTED, while a failure code sent by the server is handed on unchanged.
 * Objects made here are given the same channel, so their calls share the connection.
 */
#include "com/class_object_proxy.h"

#include "com/channel.h"
#include "com/remote_object.h"
#include "com/wire.h"

#include <ntsys/com_ptr.h>

namespace ntsys::com {

HRESULT ClassObjectProxy::create(std::shared_ptr<ClientChannel> channel, REFCLSID clsid, REFIID riid,
                                 void** ppv) {
    // This reference lasts until the return; the caller's own comes from QueryInterface, so a
    // refused riid leaves no proxy behind.
    auto proxy = ComPtr<ClassObjectProxy>::adopt(new ClassObjectProxy(std::move(channel), clsid));
    return proxy->QueryInterface(riid, ppv);
}

HRESULT ClassObjectProxy::CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppvObject) {
    if (!ppvObject)
        return E_POINTER;
    *ppvObject = nullptr;
    if (pUnkOuter)
        return CLASS_E_NOAGGREGATION;
    wire::Writer request;
    request.u8(static_cast<std::uint8_t>(Request::CreateInstance));
    request.guid(m_clsid);
    request.guid(riid);
    std::string bytes;
    if (HRESULT hr = m_channel->call(request.data(), bytes); FAILED(hr))
        return hr;
    wire::Reader reply(bytes);
    std::int32_t hr = 0;
    std::uint32_t id = 0;
    IID dual{};
    std::string type_library_text;
    if (!reply.i32(hr))
        return RPC_E_DISCONNECTED;
    // Checked before the other fields are read, so a failure reply may consist of the code alone.
    if (FAILED(hr))
        return hr;
    if (!reply.u32(id) || !reply.guid(dual) || !reply.bytes(type_library_text))
        return RPC_E_DISCONNECTED;
    return RemoteObject::create(m_channel, id, dual, type_library_text, riid, ppvObject);
}

HRESULT ClassObjectProxy::LockServer(BOOL fLock) {
    wire::Writer request;
    request.u8(static_cast<std::uint8_t>(Request::LockServer));
    request.u8(fLock ? 1 : 0);
    std::string bytes;
    if (HRESULT hr = m_channel->call(request.data(), bytes); FAILED(hr))
        return hr;
    wire::Reader reply(bytes);
    std::int32_t hr = 0;
    return reply.i32(hr) ? hr : RPC_E_DISCONNECTED;
}

} // namespace ntsys::com
