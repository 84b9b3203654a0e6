// The program file's version data; the empty OLESelfRegister entry marks it as registering itself.
#include "version_resource.h"

NTSYS_VERSION_SECTION const VersionResource gudtVersion = {
    {'N', 'T', 'S', 'Y', 'S', 'V', 'E', 'R'},
    {1, 0, 0, 0},
    {1, 0, 0, 0},
    "FileVersion=1.00\n"
    "ProductVersion=1.00\n"
    "ProductName=Beacon\n"
    "InternalName=Beacon\n"
    "OriginalFilename=Beacon.exe\n"
    "OLESelfRegister=\n",
};
