// The program's two ways to tell something: entries in the Application event log for everything the
// service does, and message boxes for a user who ran the program with a switch.
#pragma once

#include "basic_text.h"

#include <ntsys/types.h>

#include <string>

// Writes one entry through gobjEventLog; a report whose writer is missing or fails is lost quietly.
// A type other than 1, 2 or 4 (or none) is written as an error entry.
void LogMessage(const std::u16string& source, const std::u16string& procedure, LONG number,
                const std::u16string& description, LONG type = 0);

// Shows a box with one OK button on the interactive desktop and returns when it is closed.
void ShowMessage(const std::u16string& text, const std::u16string& title);

// The one insertion string of an entry: "Source: ", source, ".", procedure, then the number and the
// description on lines of their own.
std::u16string ReportInsertionString(const std::u16string& source, const std::u16string& procedure,
                                     LONG number, const std::u16string& description);

// The event type an entry is written with: the report's type when it is 1, 2 or 4, otherwise 1.
LONG ReportEventType(LONG type);
