// The cost of a call to an object of a server program: an Invoke of a member that does nothing,
// against one bare request and reply on the same rendezvous socket, which the server's connection
// thread answers itself.
#include "com/tests/local/marshal.h"

#include <ntsys/com_ptr.h>

#include <benchmark/benchmark.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

ntsys::ComPtr<IDispatch> create_marshal() {
    ntsys::ComPtr<IDispatch> object;
    CoCreateInstance(CLSID_Marshal, nullptr, CLSCTX_LOCAL_SERVER, IID_IDispatch, object.put_void());
    return object;
}

void BM_LocalInvokeEmpty(benchmark::State& state) {
    auto object = create_marshal();
    if (!object)
        return state.SkipWithError("cannot create the object");
    std::u16string name = u"Empty";
    LPOLESTR names[] = {name.data()};
    DISPID id = 0;
    object->GetIDsOfNames(GUID_NULL, names, 1, 0, &id);
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    for (auto _ : state) {
        if (FAILED(object->Invoke(id, GUID_NULL, 0, DISPATCH_METHOD, &none, nullptr, nullptr, nullptr)))
            return state.SkipWithError("Invoke failed");
    }
}
BENCHMARK(BM_LocalInvokeEmpty)->UseRealTime();

// A release of an object the connection never had: one frame each way, no call behind it.
void BM_LocalRawRoundTrip(benchmark::State& state) {
    auto object = create_marshal(); // Keeps the server running.
    std::string path = std::string(std::getenv("NTSYS_ROOT")) + "/run/com/" + std::to_string(::geteuid()) +
                       "/{5A3C0013-0000-4000-8000-00000000C0DE}";
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) < 0)
        return state.SkipWithError("cannot connect");
    const char request[] = {5, 0, 0, 0, 2, 0, 0, 0, 0};
    char reply[8];
    for (auto _ : state) {
        if (::send(fd, request, sizeof request, MSG_NOSIGNAL) != sizeof request ||
            ::recv(fd, reply, sizeof reply, MSG_WAITALL) != sizeof reply)
            return state.SkipWithError("the round trip failed");
    }
    ::close(fd);
}
BENCHMARK(BM_LocalRawRoundTrip)->UseRealTime();

} // namespace
