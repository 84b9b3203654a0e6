// A number of places that ordinary callers take in turn: one that waits sleeps until a place is
// given back. A place is held by a CallSlot and given back when it goes, so a call that throws or
// returns early cannot keep it for good.
#pragma once

#include <semaphore>

namespace ntsys::daemon {

using CallSlots = std::counting_semaphore<>;

class CallSlot {
  public:
    explicit CallSlot(CallSlots& slots) : m_slots(slots) { m_slots.acquire(); }
    ~CallSlot() { m_slots.release(); }
    CallSlot(const CallSlot&) = delete;
    CallSlot& operator=(const CallSlot&) = delete;

  private:
    CallSlots& m_slots; // Where the place is given back.
};

} // namespace ntsys::daemon
