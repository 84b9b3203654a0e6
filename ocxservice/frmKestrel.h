// Osprey's one window, never shown: it holds the service control and the timer, carries out the
// command line at load, and answers the control's service events.
#pragma once

#include "Fault.h"
#include "NTServiceOCX.h"

#include <QTimer>
#include <QWidget>

#include <memory>
#include <optional>
#include <string>
#include <vector>

class frmKestrel : public QWidget {
  public:
    explicit frmKestrel(QWidget* parent = nullptr);

    // Runs when the program starts, with the command line after the program name.
    void Form_Load(const std::u16string& xstrCommandLine);
    // Why the service control could not be made, as a line for the user; nothing when it is there.
    std::optional<std::string> ControlUnavailable() const;

  private:
    std::optional<Fault> LoadSteps(const std::u16string& xstrCommandLine);
    std::optional<Fault> SetIdentity();
    std::optional<Fault> SetInterval(const std::u16string& xstrCommandLine, std::u16string& message);
    void timerService_Timer();
    std::u16string ReadIntervalSetting();

    void NTServiceOCX_Start(bool& Success);
    void NTServiceOCX_Stop();
    void NTServiceOCX_Pause(bool& Success);
    void NTServiceOCX_Continue(bool& Success);
    void NTServiceOCX_Control(LONG xlngEvent);
    std::optional<Fault> StartNotecard(LONG xlngEvent);

    // The Boolean result of a control method, or its fault.
    std::optional<Fault> CallForBoolean(DISPID id, std::vector<ntsys::Variant> arguments, bool& result);
    std::optional<Fault> LogEntry(SHORT type, LONG id, const std::u16string& text);
    // Stores the interval text; stored tells whether the control kept it.
    std::optional<Fault> StoreInterval(bool& stored);
    void LogFault(const std::u16string& where, const Fault& fault);
    void SetTimerInterval(LONG milliseconds);
    void Unload();

    std::unique_ptr<NTServiceOCX> mobjService; // The control on the window (NTServiceOCX).
    QTimer timerService{this};                 // Logs each interval; ends a switch run.
    LONG mlngTimerInterval = 1000;             // The timer's interval in milliseconds, unscaled.
    std::u16string mstrInterval;               // Seconds between two log entries, as text.
    bool mblnSwitch = false;                   // Started with a command line.
    bool mblnIntervalRead = false;             // The setting has been read (once a process).
    bool mblnDispatching = false;              // The control runs the service dispatch.
};
