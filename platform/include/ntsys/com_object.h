// The IUnknown that COM objects share: QueryInterface for the object's one interface, and a
// reference count that starts at one for the creator and frees the object with the last Release.
#pragma once

#include <ntsys/com.h>

#include <atomic>

namespace ntsys {

// Gives the object's interface when asked for IUnknown or for an IID the object answers to.
template <typename Interface>
HRESULT give_interface(Interface* object, REFIID riid, bool answers, void** ppv) {
    if (!ppv)
        return E_POINTER;
    if (riid == IID_IUnknown || answers) {
        *ppv = object;
        object->AddRef();
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

// Final implements Interface and says with `bool answers(REFIID) const` which IIDs besides
// IUnknown it gives it for. The last Release deletes it as a Final, which may keep its destructor
// private and make ComObject a friend.
template <typename Final, typename Interface> class ComObject : public Interface {
  public:
    HRESULT QueryInterface(REFIID riid, void** ppvObject) override {
        return give_interface<Interface>(this, riid, static_cast<const Final*>(this)->answers(riid),
                                         ppvObject);
    }
    ULONG AddRef() override { return ++m_references; }
    ULONG Release() override {
        ULONG left = --m_references;
        if (left == 0)
            delete static_cast<Final*>(this);
        return left;
    }

  protected:
    ComObject() = default;
    ~ComObject() = default;

  private:
    std::atomic<ULONG> m_references{1}; // The creator's reference is the first.
};

} // namespace ntsys
