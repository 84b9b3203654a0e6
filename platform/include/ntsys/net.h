// Network management functions of the Windows-shaped API: the browse list of the local domain.
#pragma once

#include <ntsys/types.h>
#include <ntsys/winerror.h>

typedef DWORD NET_API_STATUS;

#define NERR_Success 0
#define MAX_PREFERRED_LENGTH 0xFFFFFFFFu

#define SV_TYPE_WORKSTATION 0x00000001u
#define SV_TYPE_SERVER 0x00000002u
#define SV_TYPE_NT 0x00001000u
#define SV_TYPE_ALL 0xFFFFFFFFu

#define PLATFORM_ID_NT 500u

struct SERVER_INFO_100 {
    DWORD sv100_platform_id;
    LPWSTR sv100_name;
};
typedef SERVER_INFO_100* PSERVER_INFO_100;

struct SERVER_INFO_101 {
    DWORD sv101_platform_id;
    LPWSTR sv101_name;
    DWORD sv101_version_major;
    DWORD sv101_version_minor;
    DWORD sv101_type;
    LPWSTR sv101_comment;
};
typedef SERVER_INFO_101* PSERVER_INFO_101;

extern "C" {

// Lists the computers of the local computer's domain: the local computer, then the domain's
// computers as kept in its registry (one key each under HKLM\Software\ntsys\Network\Computers), once
// each. Only the local computer enumerates (servername null, empty or its own name, else
// ERROR_NOT_SUPPORTED); domain null or the local domain (the REG_SZ "Domain" of that Network key,
// default "WORKGROUP"), else ERROR_NO_BROWSER_SERVERS_FOUND. Levels 100 and 101; the buffer is
// allocated here and released with NetApiBufferFree. A preferred length that holds fewer records
// than there are gives ERROR_MORE_DATA with *resume_handle set for the next call.
NET_API_STATUS NetServerEnum(LPCWSTR servername, DWORD level, LPBYTE* bufptr, DWORD prefmaxlen,
                             LPDWORD entriesread, LPDWORD totalentries, DWORD servertype, LPCWSTR domain,
                             LPDWORD resume_handle);
NET_API_STATUS NetApiBufferFree(LPVOID Buffer);

// ntsys's own: what the remote shell wrote to its standard error when this thread's last attempt to
// reach another computer failed (empty after one that did not fail there), for a tool to show
// beside the error. Copies at most nSize - 1 bytes and a zero; returns the whole text's length.
DWORD NtsysGetRemoteShellMessage(LPSTR lpBuffer, DWORD nSize);
}
