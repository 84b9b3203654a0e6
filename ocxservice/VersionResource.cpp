/*
 * Holds the program's version as one constant record, in numbers and again in text, so 1, 0, 0, 23
 * and 1.00.0023 must change together.
 */
#include "VersionResource.h"

NTSYS_VERSION_SECTION const VersionResource gudtVersion = {
    {'N', 'T', 'S', 'Y', 'S', 'V', 'E', 'R'},
    {1, 0, 0, 23},
    {1, 0, 0, 23},
    "FileVersion=1.00.0023\n"
    "ProductVersion=1.00.0023\n"
    "ProductName=Osprey\n"
    "InternalName=Osprey\n"
    "OriginalFilename=Osprey.exe\n"
    "Comments=A service that runs on the service control: it writes an event log entry at its interval.\n",
};

const VersionResource& ProgramVersion() {
    return gudtVersion;
}
