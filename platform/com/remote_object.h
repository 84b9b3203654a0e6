// What a client holds for an object of a server program: IDispatch and the slots of the object's
// dual interface, each call sent to the server as an Invoke. The type information comes from the
// server's own type library, so names and slots are answered here.
#pragma once

#include "com/client_channel.h"
#include "com/dual_slots.h"

#include <ntsys/com_object.h>
#include <ntsys/com_ptr.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace ntsys::com {

class RemoteObject final : public ComObject<RemoteObject, IDispatch> {
  public:
    // The new object holds the client's one reference to the server's object, and one of its own.
    static HRESULT create(std::shared_ptr<ClientChannel> channel, std::uint32_t id, REFIID dual,
                          const std::string& type_library_text, REFIID riid, void** object);

    bool answers(REFIID riid) const { return riid == IID_IDispatch || (riid == m_dual && m_slots); }
    HRESULT GetTypeInfoCount(UINT* pctinfo) override;
    HRESULT GetTypeInfo(UINT iTInfo, LCID lcid, ITypeInfo** ppTInfo) override;
    HRESULT GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID lcid,
                          DISPID* rgDispId) override;
    HRESULT Invoke(DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags, DISPPARAMS* pDispParams,
                   VARIANT* pVarResult, EXCEPINFO* pExcepInfo, UINT* puArgErr) override;

  private:
    friend ComObject;
    RemoteObject(std::shared_ptr<ClientChannel> channel, std::uint32_t id, REFIID dual);
    ~RemoteObject();

    std::shared_ptr<ClientChannel> m_channel; // The server's connection.
    const std::uint32_t m_id;                 // The object's identifier on that connection.
    const IID m_dual;                         // The object's dual interface.
    ComPtr<ITypeInfo> m_type_info;            // That interface as the server describes it.
    std::unique_ptr<DualSlots> m_slots;       // The interface's own slots after IDispatch's.
};

} // namespace ntsys::com
