// The demo service: supplies the framework's identity and answers each service event with an
// information entry; custom codes 128 to 130 start Notecard on the desktop.
#pragma once

#include "GenericService.h"
#include "command_text.h"

#include <ntsys/types.h>

#include <string>
#include <vector>

class Kestrel : public ServiceEvents {
  public:
    // Write-only: the command-line text, kept in lower case.
    void CommandLine(const std::u16string& sCmd);
    // Initialises gobjService and hands it the command line; returns when that is done.
    void Go();

    // Called by the framework (GenericService), not by the rest of the program.
    void OnInitialize(const std::vector<std::u16string>& sParameters) override;
    void OnStop() override;
    void OnPause() override;
    void OnContinue() override;
    void OnInterrogate() override;
    void OnShutdown() override;
    void OnUserControl(LONG code) override;
    void Run() override;

  private:
    void DoStuff();

    std::u16string mstrCmdLine; // The command line in lower case.
    LONG mlngInterval = 0;      // Seconds between two work steps.
};
