// A fresh instance with the test server program registered, COM initialised, and helpers for
// clients in other processes.
#pragma once

#include "marshal.h"
#include "started_programs.h"
#include "test_instance.h"

#include <ntsys/com_ptr.h>
#include <ntsys/registry.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <string>
#include <vector>

extern char** environ;

inline ntsys::Variant from_i2(SHORT value) {
    ntsys::Variant result;
    result->vt = VT_I2;
    result->iVal = value;
    return result;
}

// A program started without waiting for it; killed when it goes out of scope.
class Spawned {
  public:
    explicit Spawned(const std::vector<std::string>& arguments) {
        std::vector<std::string> copy = arguments;
        std::vector<char*> argv;
        for (auto& argument : copy)
            argv.push_back(argument.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        if (::posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
            m_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Spawned() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            wait();
        }
    }
    Spawned(const Spawned&) = delete;
    Spawned& operator=(const Spawned&) = delete;

    pid_t pid() const { return m_pid; }
    // Kills it at once, as a crash would end it.
    void kill() {
        ::kill(m_pid, SIGKILL);
        wait();
    }
    // Its exit code when it has ended by itself within the deadline, else -1.
    int exit_code_within(std::chrono::milliseconds deadline) {
        int status = 0;
        bool ended =
            ntsys::testing::wait_until([&] { return ::waitpid(m_pid, &status, WNOHANG) == m_pid; }, deadline);
        if (!ended)
            return -1;
        m_pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

  private:
    void wait() {
        int status = 0;
        ::waitpid(m_pid, &status, 0);
        m_pid = -1;
    }

    pid_t m_pid = -1; // The program, while it is ours to end.
};

class LocalServer : public ::testing::Test {
  protected:
    void SetUp() override {
        auto registered = ntsys::testing::run_program(MARSHAL_SERVER, {"/RegServer"});
        ASSERT_EQ(registered.exit_code, 0) << registered.errors;
        ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
    }
    void TearDown() override { CoUninitialize(); }

    ntsys::ComPtr<IDispatch> create() {
        ntsys::ComPtr<IDispatch> object;
        EXPECT_EQ(
            CoCreateInstance(CLSID_Marshal, nullptr, CLSCTX_LOCAL_SERVER, IID_IDispatch, object.put_void()),
            S_OK);
        return object;
    }

    // Calls a member by name with the arguments last first; gives the HRESULT.
    HRESULT call(IDispatch* object, const char16_t* name, std::vector<VARIANT> reversed, VARIANT* result,
                 EXCEPINFO* exception = nullptr, WORD flags = DISPATCH_METHOD) {
        DISPID id = 0;
        LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
        if (HRESULT hr = object->GetIDsOfNames(GUID_NULL, names, 1, 0, &id); FAILED(hr))
            return hr;
        DISPPARAMS params{reversed.data(), nullptr, static_cast<UINT>(reversed.size()), 0};
        return object->Invoke(id, GUID_NULL, 0, flags, &params, result, exception, nullptr);
    }

    LONG server_process(IDispatch* object) {
        ntsys::Variant pid;
        EXPECT_EQ(call(object, u"ProcessId", {}, pid.get(), nullptr, DISPATCH_PROPERTYGET), S_OK);
        return pid->lVal;
    }

    std::vector<ntsys::testing::StartedProgram> servers() {
        return ntsys::testing::running_programs_of("com_marshal_server", m_instance.root());
    }
    bool no_server_left() {
        return ntsys::testing::wait_until([&] { return servers().empty(); }, std::chrono::seconds(10));
    }

    ntsys::testing::TestInstance m_instance; // The daemon whose registry holds the registration.
};
