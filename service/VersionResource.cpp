/*
 * Defines the program's constant version record and hands it out by reference.
 */
#include "VersionResource.h"

// The version stands here as numbers and as text, 47 and "0047"; change both together.
NTSYS_VERSION_SECTION const VersionResource gudtVersion = {
    {'N', 'T', 'S', 'Y', 'S', 'V', 'E', 'R'},
    {1, 0, 0, 47},
    {1, 0, 0, 47},
    "FileVersion=1.00.0047\n"
    "ProductVersion=1.00.0047\n"
    "ProductName=Kestrel\n"
    "InternalName=Kestrel\n"
    "OriginalFilename=Kestrel.exe\n"
    "Comments=This program runs as a service under NT.  At this point, it does nothing but make entries "
    "into the NT Event log.\n",
};

const VersionResource& ProgramVersion() {
    return gudtVersion;
}
