// Mutexes shared between processes through the daemon: ownership, waits with deadlines, release when
// the holder's connection closes, and who may reach which name.
#include "testing/pipe_signal.h"
#include "testing/test_instance.h"

#include <ntsys/kernel.h>
#include <ntsys/synch.h>

#include <gtest/gtest.h>

#include <thread>

#include <sys/wait.h>
#include <unistd.h>

using ntsys::testing::PipeSignal;
using ntsys::testing::TestInstance;

namespace {

// Runs the body in a forked child of the same user; the child's own connection closes when it ends.
pid_t in_child(const std::function<int()>& body) {
    pid_t child = ::fork();
    // _Exit skips destructors and exit handlers, so the child does not tear down its copy of the
    // parent's fixture.
    if (child == 0)
        std::_Exit(body());
    return child;
}

int exit_code_of(pid_t child) {
    int status = 0;
    ::waitpid(child, &status, 0);
    // A child ended by a signal gives -1, which no body here returns.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// What another thread of this process gets from a wait.
DWORD wait_on_other_thread(HANDLE mutex, DWORD milliseconds, bool release = true) {
    DWORD result = WAIT_FAILED;
    // Ownership goes by thread id, so a wait on the owner's own thread would simply take the mutex
    // again; a new thread really competes for it. It must also release here, before it ends, since
    // the test's thread could not do so for it. The join makes the result ready to read.
    std::thread([&] {
        result = WaitForSingleObject(mutex, milliseconds);
        if (release && (result == WAIT_OBJECT_0 || result == WAIT_ABANDONED))
            ReleaseMutex(mutex);
    }).join();
    return result;
}

class MutexTest : public ::testing::Test {
  protected:
    // GoogleTest builds a new fixture for each test, so this instance exists before the body makes
    // its first mutex call.
    TestInstance m_instance;
};

} // namespace

TEST_F(MutexTest, AThreadOwnsItUntilItReleasesAsOftenAsItTookIt) {
    HANDLE mutex = CreateMutexA(nullptr, TRUE, "Local\\Owned");
    ASSERT_NE(mutex, nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_SUCCESS));
    // Asking for initial ownership of an existing mutex does not take it. The count is 1 from the
    // first create and 2 after the wait below, so two releases free it, one through each handle.
    HANDLE again = CreateMutexA(nullptr, TRUE, "Owned");
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_ALREADY_EXISTS)) << "Local\\ and no prefix are one namespace";

    EXPECT_EQ(WaitForSingleObject(again, 0), WAIT_OBJECT_0) << "the owner takes it again";
    EXPECT_EQ(wait_on_other_thread(mutex, 100), DWORD(WAIT_TIMEOUT));
    EXPECT_EQ(wait_on_other_thread(mutex, 0), DWORD(WAIT_TIMEOUT));
    ASSERT_TRUE(ReleaseMutex(mutex));
    EXPECT_EQ(wait_on_other_thread(mutex, 100), DWORD(WAIT_TIMEOUT)) << "taken twice, released once";
    ASSERT_TRUE(ReleaseMutex(again));
    EXPECT_EQ(wait_on_other_thread(mutex, 1000), WAIT_OBJECT_0);

    // The other thread took the mutex and released it again, so this thread has nothing left to
    // release.
    EXPECT_FALSE(ReleaseMutex(mutex));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_NOT_OWNER));
    EXPECT_TRUE(CloseHandle(again));
    EXPECT_TRUE(CloseHandle(mutex));
    EXPECT_FALSE(CloseHandle(mutex));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
    // The first close took the handle out of the process's table, so this fails at the lookup
    // without asking the daemon.
    EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
}

TEST_F(MutexTest, AWaiterGetsItWhenTheHolderReleasesItInAnotherProcess) {
    HANDLE mutex = CreateMutexA(nullptr, FALSE, "Global\\Handed");
    ASSERT_NE(mutex, nullptr);
    // The first signal makes sure the child owns the mutex before the parent's short wait; the
    // second keeps it owned until that wait has timed out. Exit codes 1 to 3 tell which of the
    // child's steps failed.
    PipeSignal taken, release;
    pid_t holder = in_child([&] {
        HANDLE held = CreateMutexA(nullptr, FALSE, "Global\\Handed");
        if (!held || WaitForSingleObject(held, 0) != WAIT_OBJECT_0)
            return 1;
        taken.raise();
        if (!release.wait())
            return 2;
        return ReleaseMutex(held) ? 0 : 3;
    });
    ASSERT_TRUE(taken.wait());
    EXPECT_EQ(WaitForSingleObject(mutex, 100), DWORD(WAIT_TIMEOUT));
    release.raise();
    // The child releases before it exits, so the result is WAIT_OBJECT_0 and not WAIT_ABANDONED.
    EXPECT_EQ(WaitForSingleObject(mutex, 5000), WAIT_OBJECT_0);
    EXPECT_EQ(exit_code_of(holder), 0);
    EXPECT_TRUE(ReleaseMutex(mutex));
    CloseHandle(mutex);
}

TEST_F(MutexTest, AHolderWhoseConnectionClosesLeavesItAbandoned) {
    HANDLE mutex = CreateMutexA(nullptr, FALSE, "Local\\Dropped");
    ASSERT_NE(mutex, nullptr);
    PipeSignal taken;
    pid_t holder = in_child([&] {
        HANDLE held = CreateMutexA(nullptr, TRUE, "Local\\Dropped");
        // The parent made the mutex first, so the create gives no ownership despite its TRUE; the
        // wait is what takes it.
        if (!held || GetLastError() != ERROR_ALREADY_EXISTS || WaitForSingleObject(held, 0) != WAIT_OBJECT_0)
            return 1;
        taken.raise();
        return 0; // Ends holding it.
    });
    ASSERT_TRUE(taken.wait());
    EXPECT_EQ(exit_code_of(holder), 0);
    // The child has already been reaped, but the daemon may notice the closed connection a little
    // later, hence the long timeout. This wait takes ownership as well as reporting the loss, so
    // with the next one the count is 2 and two releases follow.
    EXPECT_EQ(WaitForSingleObject(mutex, 5000), DWORD(WAIT_ABANDONED));
    EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0) << "the new owner holds it normally";
    EXPECT_TRUE(ReleaseMutex(mutex));
    EXPECT_TRUE(ReleaseMutex(mutex));
    EXPECT_EQ(wait_on_other_thread(mutex, 1000), WAIT_OBJECT_0) << "abandoned is told once";
    CloseHandle(mutex);
}

// An ordinary user reaches neither the computer's names nor an administrator's own: whatever they
// hold, they cannot keep an administrator waiting.
TEST_F(MutexTest, AnOrdinaryUserCannotHoldOffAnAdministrator) {
    if (!ntsys::testing::can_drop_privileges())
        GTEST_SKIP() << "needs root to act as another user";
    // Held by this thread until the end, so the release below has to be made here and not on the
    // administrator's thread.
    HANDLE global = CreateMutexA(nullptr, TRUE, "Global\\Guarded");
    ASSERT_NE(global, nullptr);
    PipeSignal holding, done;
    // Needs its own thread: the unprivileged body returns only after done is raised, and this
    // thread's call gives that body's result.
    std::jthread administrator([&] {
        if (!holding.wait())
            return;
        HANDLE same_name = CreateMutexA(nullptr, FALSE, "Local\\Shared");
        EXPECT_EQ(GetLastError(), DWORD(ERROR_SUCCESS)) << "the user's name is not the administrator's";
        // The user holds its own mutex of this name until done is raised, so getting this one
        // within the second shows that they are two.
        EXPECT_EQ(WaitForSingleObject(same_name, 1000), WAIT_OBJECT_0);
        ReleaseMutex(same_name);
        CloseHandle(same_name);
        done.raise();
    });
    int failed = ntsys::testing::run_unprivileged([&] {
        // Codes 10 to 13 tell which step failed in the other user's process, and 0 means that all
        // of them held.
        if (CreateMutexA(nullptr, FALSE, "Global\\Guarded") || GetLastError() != ERROR_ACCESS_DENIED)
            return 10;
        if (CreateMutexA(nullptr, TRUE, "Global\\Other") || GetLastError() != ERROR_ACCESS_DENIED)
            return 11;
        HANDLE shared = CreateMutexA(nullptr, TRUE, "Local\\Shared");
        if (!shared || GetLastError() != ERROR_SUCCESS)
            return 12;
        holding.raise();
        return done.wait() ? 0 : 13;
    });
    administrator.join();
    EXPECT_EQ(failed, 0);
    EXPECT_TRUE(ReleaseMutex(global));
    CloseHandle(global);
}

TEST_F(MutexTest, NamesAreChecked) {
    struct Case {
        std::string name;
        DWORD error;
    };
    // The first name is one character over Win32's MAX_PATH of 260. The second has a backslash
    // after its prefix, and the third starts with a prefix other than Local or Global.
    for (const Case& c :
         {Case{std::string(261, 'n'), ERROR_FILENAME_EXCED_RANGE}, Case{"Local\\a\\b", ERROR_INVALID_NAME},
          Case{"Session\\1\\x", ERROR_INVALID_NAME}}) {
        EXPECT_EQ(CreateMutexA(nullptr, FALSE, c.name.c_str()), nullptr) << c.name;
        EXPECT_EQ(GetLastError(), c.error) << c.name;
    }
    HANDLE unnamed = CreateMutexA(nullptr, TRUE, nullptr);
    HANDLE other = CreateMutexA(nullptr, FALSE, nullptr);
    ASSERT_TRUE(unnamed && other);
    // This thread owns the first mutex, so if both handles led to one mutex, the zero wait would
    // time out.
    EXPECT_EQ(wait_on_other_thread(other, 0), WAIT_OBJECT_0) << "two unnamed mutexes are two";
    CloseHandle(unnamed);
    CloseHandle(other);
}
