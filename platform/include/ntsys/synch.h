// Mutexes that every process of the computer shares, held by the daemon: "Global\NAME" is the
// computer's name (administrators only), any other name belongs to the calling user alone. A mutex
// is owned by a thread; when its process's connection to the daemon closes, what it held is
// released and the next waiter gets WAIT_ABANDONED.
#pragma once

#include <ntsys/types.h>
#include <ntsys/winerror.h>

#define WAIT_OBJECT_0 0x00000000u
#define WAIT_ABANDONED 0x00000080u
#define WAIT_FAILED 0xFFFFFFFFu

extern "C" {

// Opens the mutex of the name, making it when there is none (then GetLastError() is 0, otherwise
// ERROR_ALREADY_EXISTS and bInitialOwner is ignored). A null name makes a mutex of its own.
HANDLE CreateMutexA(LPSECURITY_ATTRIBUTES lpMutexAttributes, BOOL bInitialOwner, LPCSTR lpName);
// Waits until the calling thread owns the mutex or the time (INFINITE: no limit) has passed: gives
// WAIT_OBJECT_0, WAIT_ABANDONED, WAIT_TIMEOUT, or WAIT_FAILED with the last error.
DWORD WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds);
// Gives up one ownership taken by the calling thread; ERROR_NOT_OWNER when it holds none.
BOOL ReleaseMutex(HANDLE hMutex);
// An event of this process (it is not shared with others, so it has no name): set, it releases
// its waiters, and a manual-reset event stays set until reset, an auto-reset one lets one wait
// through and resets. WaitForSingleObject waits for it; CloseHandle closes it.
HANDLE CreateEventA(LPSECURITY_ATTRIBUTES lpEventAttributes, BOOL bManualReset, BOOL bInitialState,
                    LPCSTR lpName);
BOOL SetEvent(HANDLE hEvent);
BOOL ResetEvent(HANDLE hEvent);
// Closes a mutex or event handle; an owned mutex stays owned until released or its connection closes.
BOOL CloseHandle(HANDLE hObject);
}
