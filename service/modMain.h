// The program's start-up module: the three global objects, the entry procedure, and the two plain
// procedures that the dispatcher calls.
#pragma once

#include "GenericService.h"
#include "Kestrel.h"

#include "ansi_string.h"
#include "command_text.h"

#include <Inkwell.h>
#include <ntsys/com_ptr.h>

#include <memory>
#include <string>

extern ntsys::ComPtr<_AppEventLog> gobjEventLog;    // The event log writer of every report.
extern std::unique_ptr<GenericService> gobjService; // The service framework.
extern std::unique_ptr<Kestrel> gobjKestrel;        // The demo.

// Creates the objects, carries out the command line and releases the objects.
void Main();

// The dispatcher's entry for the service's main routine and its control handler.
void ServiceMain(DWORD dwArgc, LPSTR* lpszArgv);
void Handler(DWORD dwControl);

// Registers the program as the event source "Pendulum2" with its message file beside the program.
void RegisterAppEventSource();

// The running program's full path and the folder that holds it (without a final "/").
std::u16string ProgramPath();
std::u16string ProgramFolder();
