// The service side: the dispatcher that runs on the thread that called it, starts each service's
// main routine on a thread of its own, and delivers controls to the handlers one at a time.
#include "proto/status_message.h"
#include "scm/dispatcher_channel.h"
#include "scm/scm_call.h"

#include <ntsys/kernel.h>

#include <poll.h>
#include <strings.h>
#include <sys/eventfd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

using namespace ntsys;
using namespace ntsys::scm;

namespace {

struct ServiceSlot {
    std::string name;                           // The name in the dispatch table.
    LPSERVICE_MAIN_FUNCTIONA main = nullptr;    // Its main routine.
    std::vector<std::string> arguments;         // Start arguments; argv[0] is the service name.
    std::vector<char*> argv;                    // Pointers into arguments, as the main routine takes them.
    LPHANDLER_FUNCTION handler = nullptr;       // Registered by the main routine.
    LPHANDLER_FUNCTION_EX handler_ex = nullptr; // Or this one, which answers each control.
    LPVOID context = nullptr;                   // Handed back to handler_ex.
    SERVICE_STATUS status{};                    // The last status reported.
    bool started = false;                       // The manager asked for it and its thread runs.
    bool stopped = false;                       // It reported SERVICE_STOPPED.
    bool main_returned = false;                 // Its main routine has returned.
    std::thread thread;                         // Runs the main routine.
};

struct Dispatcher {
    std::mutex mutex;                                // Guards everything here.
    std::condition_variable main_ended;              // Signalled when a main routine returns.
    Fd channel;                                      // The control channel to ntsysd.
    Fd wake;                                         // An eventfd that wakes the dispatcher loop.
    std::vector<std::unique_ptr<ServiceSlot>> slots; // One per table entry; handle = index + 1.
    bool used = false;                               // The dispatcher runs only once per process.
};

Dispatcher g_dispatcher;

constexpr auto main_return_grace = std::chrono::seconds(2);

void send_locked(const proto::ServiceChannelToManager& message) {
    (void)send_to_manager(g_dispatcher.channel.get(), message);
}

ServiceSlot* slot_named(const std::string& name) {
    for (auto& slot : g_dispatcher.slots) {
        if (::strcasecmp(slot->name.c_str(), name.c_str()) == 0)
            return slot.get();
    }
    return nullptr;
}

bool every_started_service_stopped() {
    bool any_started = false;
    for (auto& slot : g_dispatcher.slots) {
        if (slot->started && !slot->stopped)
            return false;
        any_started = any_started || slot->started;
    }
    return any_started;
}

void run_main(ServiceSlot* slot) {
    slot->main(static_cast<DWORD>(slot->arguments.size()), slot->argv.data());
    std::lock_guard lock(g_dispatcher.mutex);
    slot->main_returned = true;
    g_dispatcher.main_ended.notify_all();
}

void start_service(const proto::ChannelStartService& start) {
    std::lock_guard lock(g_dispatcher.mutex);
    proto::ServiceChannelToManager reply;
    reply.mutable_main_started()->set_name(start.name());
    ServiceSlot* slot = slot_named(start.name());
    if (!slot || slot->started) {
        reply.mutable_main_started()->set_error(slot ? ERROR_SERVICE_ALREADY_RUNNING
                                                     : ERROR_SERVICE_DOES_NOT_EXIST);
        send_locked(reply);
        return;
    }
    slot->arguments = {start.name()};
    slot->arguments.insert(slot->arguments.end(), start.arguments().begin(), start.arguments().end());
    slot->argv.clear();
    for (auto& argument : slot->arguments)
        slot->argv.push_back(argument.data());
    slot->argv.push_back(nullptr);
    slot->status = {SERVICE_WIN32_OWN_PROCESS, SERVICE_START_PENDING, 0, 0, 0, 0, 0};
    slot->started = true;
    try {
        slot->thread = std::thread(run_main, slot);
    } catch (const std::system_error&) {
        // At the limit of threads the main routine cannot run: the start fails, and the service
        // stays as it was.
        slot->started = false;
        slot->status = {};
        reply.mutable_main_started()->set_error(ERROR_SERVICE_NO_THREAD);
    }
    send_locked(reply);
}

// The handler runs on this thread without the lock, so it may report its status as it goes.
void deliver_control(const proto::ChannelControl& control) {
    std::unique_lock lock(g_dispatcher.mutex);
    ServiceSlot* slot = slot_named(control.name());
    LPHANDLER_FUNCTION handler = slot ? slot->handler : nullptr;
    LPHANDLER_FUNCTION_EX handler_ex = slot ? slot->handler_ex : nullptr;
    DWORD error = ERROR_SUCCESS;
    if (!slot)
        error = ERROR_SERVICE_DOES_NOT_EXIST;
    else if (!handler && !handler_ex)
        error = ERROR_SERVICE_CANNOT_ACCEPT_CTRL;
    if (handler || handler_ex) {
        LPVOID context = slot->context;
        lock.unlock();
        if (handler_ex)
            error = handler_ex(control.control(), 0, nullptr, context);
        else
            handler(control.control());
        lock.lock();
    }
    proto::ServiceChannelToManager reply;
    auto* done = reply.mutable_control_done();
    done->set_serial(control.serial());
    done->set_name(control.name());
    done->set_error(error);
    if (slot)
        fill_status_message(*done->mutable_status(), slot->status);
    send_locked(reply);
}

// Gives false when the manager's end has gone.
bool handle_message(int channel) {
    auto message = receive_from_manager(channel);
    if (message.is_error())
        return false;
    if (message.value().has_start())
        start_service(message.value().start());
    else if (message.value().has_control())
        deliver_control(message.value().control());
    return true;
}

// Waits a little for main routines that reported stopped to return; any that do not are left running.
void finish_main_threads() {
    std::unique_lock lock(g_dispatcher.mutex);
    g_dispatcher.main_ended.wait_for(lock, main_return_grace, [] {
        for (auto& slot : g_dispatcher.slots) {
            if (slot->started && !slot->main_returned)
                return false;
        }
        return true;
    });
    for (auto& slot : g_dispatcher.slots) {
        if (!slot->thread.joinable())
            continue;
        if (slot->main_returned)
            slot->thread.join();
        else
            slot->thread.detach();
    }
}

bool run_dispatcher_loop() {
    int channel = g_dispatcher.channel.get();
    for (;;) {
        {
            std::lock_guard lock(g_dispatcher.mutex);
            if (every_started_service_stopped())
                return true;
        }
        pollfd fds[2] = {{channel, POLLIN, 0}, {g_dispatcher.wake.get(), POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (fds[1].revents & POLLIN) {
            eventfd_t ignored;
            ::eventfd_read(g_dispatcher.wake.get(), &ignored);
        }
        if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR)) && !handle_message(channel))
            return false;
    }
}

DWORD prepare_dispatcher(const SERVICE_TABLE_ENTRYA* table) {
    std::lock_guard lock(g_dispatcher.mutex);
    if (g_dispatcher.used)
        return ERROR_SERVICE_ALREADY_RUNNING;
    Fd channel = take_service_channel();
    if (!channel.valid())
        return ERROR_FAILED_SERVICE_CONTROLLER_CONNECT;
    proto::ServiceChannelToManager ready;
    for (const SERVICE_TABLE_ENTRYA* entry = table; entry->lpServiceName; ++entry) {
        if (!entry->lpServiceProc)
            return ERROR_INVALID_PARAMETER;
        auto slot = std::make_unique<ServiceSlot>();
        slot->name = entry->lpServiceName;
        slot->main = entry->lpServiceProc;
        ready.mutable_ready()->add_names(slot->name);
        g_dispatcher.slots.push_back(std::move(slot));
    }
    if (g_dispatcher.slots.empty())
        return ERROR_INVALID_PARAMETER;
    g_dispatcher.wake = Fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    g_dispatcher.channel = std::move(channel);
    g_dispatcher.used = true;
    send_locked(ready);
    return ERROR_SUCCESS;
}

ServiceSlot* slot_of(SERVICE_STATUS_HANDLE handle) {
    if (handle == 0 || handle > g_dispatcher.slots.size())
        return nullptr;
    return g_dispatcher.slots[handle - 1].get();
}

} // namespace

extern "C" BOOL StartServiceCtrlDispatcherA(const SERVICE_TABLE_ENTRYA* lpServiceStartTable) {
    if (!lpServiceStartTable)
        return fail(ERROR_INVALID_PARAMETER);
    if (DWORD error = prepare_dispatcher(lpServiceStartTable); error != ERROR_SUCCESS)
        return fail(error);
    // A closed channel means the manager has gone: the service must not run on unmanaged.
    if (!run_dispatcher_loop())
        std::_Exit(EXIT_FAILURE);
    finish_main_threads();
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

namespace {

SERVICE_STATUS_HANDLE register_handler(LPCSTR name, LPHANDLER_FUNCTION handler,
                                       LPHANDLER_FUNCTION_EX handler_ex, LPVOID context) {
    if (!name || (!handler && !handler_ex)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::lock_guard lock(g_dispatcher.mutex);
    for (size_t i = 0; i < g_dispatcher.slots.size(); ++i) {
        ServiceSlot& slot = *g_dispatcher.slots[i];
        if (slot.started && ::strcasecmp(slot.name.c_str(), name) == 0) {
            slot.handler = handler;
            slot.handler_ex = handler_ex;
            slot.context = context;
            return i + 1;
        }
    }
    SetLastError(ERROR_SERVICE_NOT_IN_EXE);
    return 0;
}

} // namespace

extern "C" SERVICE_STATUS_HANDLE RegisterServiceCtrlHandlerA(LPCSTR lpServiceName,
                                                             LPHANDLER_FUNCTION lpHandlerProc) {
    return register_handler(lpServiceName, lpHandlerProc, nullptr, nullptr);
}

extern "C" SERVICE_STATUS_HANDLE
RegisterServiceCtrlHandlerExA(LPCSTR lpServiceName, LPHANDLER_FUNCTION_EX lpHandlerProc, LPVOID lpContext) {
    return register_handler(lpServiceName, nullptr, lpHandlerProc, lpContext);
}

extern "C" BOOL SetServiceStatus(SERVICE_STATUS_HANDLE hServiceStatus, LPSERVICE_STATUS lpServiceStatus) {
    std::lock_guard lock(g_dispatcher.mutex);
    ServiceSlot* slot = slot_of(hServiceStatus);
    if (!slot || !slot->started)
        return fail(ERROR_INVALID_HANDLE);
    if (!lpServiceStatus)
        return fail(ERROR_INVALID_PARAMETER);
    if (lpServiceStatus->dwCurrentState < SERVICE_STOPPED || lpServiceStatus->dwCurrentState > SERVICE_PAUSED)
        return fail(ERROR_INVALID_DATA);
    slot->status = *lpServiceStatus;
    proto::ServiceChannelToManager report;
    report.mutable_status()->set_name(slot->name);
    fill_status_message(*report.mutable_status()->mutable_status(), slot->status);
    send_locked(report);
    if (slot->status.dwCurrentState == SERVICE_STOPPED && !slot->stopped) {
        slot->stopped = true;
        ::eventfd_write(g_dispatcher.wake.get(), 1);
    }
    return TRUE;
}
