// Kernel functions of the Windows-shaped API: last error, message texts, version, names, programs.
#pragma once

#include <ntsys/synch.h>
#include <ntsys/types.h>
#include <ntsys/winerror.h>

#include <cstdarg>

extern "C" {

DWORD GetLastError();
void SetLastError(DWORD dwErrCode);

#define FORMAT_MESSAGE_ALLOCATE_BUFFER 0x00000100u
#define FORMAT_MESSAGE_IGNORE_INSERTS 0x00000200u
#define FORMAT_MESSAGE_FROM_STRING 0x00000400u
#define FORMAT_MESSAGE_FROM_HMODULE 0x00000800u
#define FORMAT_MESSAGE_FROM_SYSTEM 0x00001000u
#define FORMAT_MESSAGE_ARGUMENT_ARRAY 0x00002000u
#define FORMAT_MESSAGE_MAX_WIDTH_MASK 0x000000FFu

typedef HANDLE HLOCAL;
#define LMEM_FIXED 0x0000u
#define LMEM_ZEROINIT 0x0040u
#define LPTR (LMEM_FIXED | LMEM_ZEROINIT)
// Memory blocks owned by the caller; FormatMessageA's ALLOCATE_BUFFER texts are freed with LocalFree.
HLOCAL LocalAlloc(UINT uFlags, SIZE_T uBytes);
HLOCAL LocalFree(HLOCAL hMem);

// Formats a message from the system table, a message file or a string. With ARGUMENT_ARRAY,
// Arguments points to an array of DWORD_PTR values (pointers to zero-terminated UTF-8 texts); without
// it, to a va_list of const char* (or of integers where an insert names a format such as %1!d!). With
// ALLOCATE_BUFFER, lpBuffer is an LPSTR* that receives a block to free with LocalFree. Every language
// is served by the one table.
// Returns the number of characters stored, without the terminating zero, or 0 with the last error.
DWORD FormatMessageA(DWORD dwFlags, LPCVOID lpSource, DWORD dwMessageId, DWORD dwLanguageId, LPSTR lpBuffer,
                     DWORD nSize, va_list* Arguments);

struct OSVERSIONINFOA {
    DWORD dwOSVersionInfoSize;
    DWORD dwMajorVersion;
    DWORD dwMinorVersion;
    DWORD dwBuildNumber;
    DWORD dwPlatformId;
    CHAR szCSDVersion[128];
};
typedef OSVERSIONINFOA* LPOSVERSIONINFOA;
#define VER_PLATFORM_WIN32s 0
#define VER_PLATFORM_WIN32_WINDOWS 1
#define VER_PLATFORM_WIN32_NT 2

// Reports NT 4.0 build 1381 unless NTSYS_OS_VERSION ("major.minor[.build]") says otherwise;
// dwOSVersionInfoSize must be sizeof(OSVERSIONINFOA), 148.
BOOL GetVersionExA(LPOSVERSIONINFOA lpVersionInformation);

#define MAX_COMPUTERNAME_LENGTH 15
// The computer name of the instance this process talks to. *nSize is the buffer's size on entry and
// the name's length on success; a short buffer fails with ERROR_BUFFER_OVERFLOW and the size needed.
BOOL GetComputerNameA(LPSTR lpBuffer, LPDWORD nSize);

#define INFINITE 0xFFFFFFFFu
// Sleeps, scaled by NTSYS_TIME_SCALE (a factor: 0.01 makes a minute last 0.6 s).
void Sleep(DWORD dwMilliseconds);
DWORD GetTickCount();

// The full path of the running program (hModule 0) or of a loaded library.
DWORD GetModuleFileNameA(HMODULE hModule, LPSTR lpFilename, DWORD nSize);
// The command line the process was started with, exactly as WinExec (or the service control manager)
// was given it; for a process started otherwise, its arguments joined Windows-style.
LPSTR GetCommandLineA();

#define SW_HIDE 0
#define SW_SHOWNORMAL 1
#define SW_NORMAL 1
#define SW_SHOWMINIMIZED 2
#define SW_SHOWMAXIMIZED 3
#define SW_MAXIMIZE 3
#define SW_SHOWNOACTIVATE 4
#define SW_SHOW 5
#define SW_MINIMIZE 6
#define SW_SHOWMINNOACTIVE 7
#define SW_SHOWNA 8
#define SW_RESTORE 9
#define SW_SHOWDEFAULT 10

// Starts the program of a Windows-style command line without waiting for it. A bare program name is
// looked for in the caller's own folder, the current folder, then PATH, ignoring letter case and an
// ".exe" ending. The child gets the whole line for GetCommandLineA, the rest split as its argv, and
// uCmdShow as its start-up window style. Returns a value greater than 31 on success, otherwise
// ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND, ERROR_ACCESS_DENIED (a file the caller may not
// execute) or ERROR_BAD_FORMAT.
UINT WinExec(LPCSTR lpCmdLine, UINT uCmdShow);

// Text length and memory copies, as the suite's code calls them on raw pointers.
int lstrlenA(LPCSTR lpString);
LPSTR lstrcpyA(LPSTR lpString1, LPCSTR lpString2);
void CopyMemory(PVOID Destination, LPCVOID Source, SIZE_T Length);
void RtlMoveMemory(PVOID Destination, LPCVOID Source, SIZE_T Length);

#define LOAD_LIBRARY_AS_DATAFILE 0x00000002u
#define LOAD_LIBRARY_AS_IMAGE_RESOURCE 0x00000020u
#define LOAD_LIBRARY_AS_DATAFILE_EXCLUSIVE 0x00000040u
// Loads a library (a bare name is looked for beside the program, then in the current folder, then by
// the system's library search). As a data file it is only read for its message table, never mapped or
// run, and GetProcAddress refuses it. A message file is any library built by ntsys_add_message_file.
HMODULE LoadLibraryExA(LPCSTR lpLibFileName, HANDLE hFile, DWORD dwFlags);
HMODULE LoadLibraryA(LPCSTR lpLibFileName);
BOOL FreeLibrary(HMODULE hLibModule);
void* GetProcAddress(HMODULE hModule, LPCSTR lpProcName);

// Replaces each %NAME% by the variable's value (names ignore case); unknown names stay as written.
// Returns the size the result needs, terminating zero included; a smaller nSize leaves lpDst alone.
DWORD ExpandEnvironmentStringsA(LPCSTR lpSrc, LPSTR lpDst, DWORD nSize);
}
