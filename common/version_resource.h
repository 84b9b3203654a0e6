// A program file's version resource: a record in its own section of the program file, so the
// program reads it by symbol and tools read it from the file without running the program.
#pragma once

#include <ntsys/types.h>

#include <optional>
#include <string>

struct VersionResource {
    char Signature[8];   // "NTSYSVER", where a reader of the file finds the record.
    WORD FileVersion[4]; // Major, minor, build, revision.
    WORD ProductVersion[4];
    char Strings[480]; // "Name=Value" lines, each ended by a line feed; zero-filled after the last.
};

// The section a program's record goes into; a C identifier, so the linker keeps it whole and readers
// find it by name.
#define NTSYS_VERSION_SECTION __attribute__((used, section("ntsys_version")))

// The record of the running program; each program defines it beside its record.
const VersionResource& ProgramVersion();

// The value of a string entry of the record, or the empty string when it has none.
std::string VersionString(const VersionResource& resource, const std::string& name);

// The record a program file carries, read from the file without running it; nothing when it has none.
std::optional<VersionResource> VersionResourceOfFile(const std::string& path);
