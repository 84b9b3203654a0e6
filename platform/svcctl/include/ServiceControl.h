// Client header of the service control: an in-process control (ServiceControl.so, ProgID
// "Ntsys.ServiceControl") that a program places on its window to run as a service. It installs and
// uninstalls the program, runs the service dispatch, reports states to the manager, raises the
// service's events on the window's thread, writes event log entries and keeps settings.
//
// What the control decides for its host:
// - Identity. ServiceName (9) is the key name at the manager and the event source; DisplayName (5) the
//   manager's display name; StartMode (10) the start type (2 auto, 3 demand, 4 disabled).
// - Accepted controls. Stop is always accepted, so that every service can be stopped and removed;
//   ControlsAccepted (2) adds SERVICE_ACCEPT_PAUSE_CONTINUE (2) and SERVICE_ACCEPT_SHUTDOWN (4).
//   Shutdown is raised as Stop.
// - Interactive (6, default False): installed as an interactive service, so that programs it starts
//   (message windows) reach the desktop.
// - Debug (8, default False): StartService does not connect to the manager; it raises Start on the
//   window thread as soon as the loop runs and nothing else, so the host can be tried without the
//   manager. Nothing is reported anywhere.
// - Install (11) creates an own-process service whose image path is this program's real path,
//   quoted, without arguments, started as the local system account with normal error control, and
//   registers ServiceName as an event source in the Application log with the control's message file
//   (ServiceControlMessages.dll beside ServiceControl.so). If the source cannot be registered, the
//   service is deleted again and Install gives False: both or neither. Uninstall (14) deletes the
//   service (a running one goes once it stops) and the event source; True when the service is gone.
// - StartService (16) needs a Qt event loop on the thread that calls it (the host's window thread).
//   The dispatcher runs on a thread of the control; the service's main routine reports start
//   pending, raises Start and waits for it. While any event handler runs, the control reports the
//   pending state with a rising check point every second. The events come one at a time.
//   Success starts False: a handler that leaves it False, or a sink that does not answer the event,
//   refuses. A refused start reports stopped with ERROR_SERVICE_SPECIFIC_ERROR (service code 1);
//   a refused pause or continue keeps the state as it was and the manager's ControlService fails
//   with ERROR_SERVICE_SPECIFIC_ERROR. Pause while paused and continue while running succeed at once
//   without an event. Custom codes 128 to 255 raise Control; interrogate raises nothing.
// - Ending. Once the service has reported stopped (after Stop, shutdown or a refused start) the
//   control ends the host's event loop (QCoreApplication::exit(0)). Started by a user rather than by
//   the manager, StartService writes an error entry (id 1, the system's text for
//   ERROR_FAILED_SERVICE_CONTROLLER_CONNECT) and ends the loop the same way.
// - LogEvent (12) writes one entry into the Application log with the source ServiceName, the type and
//   identifier given, category 0 and the text as its one string; True when it was written. The
//   message file formats identifiers 0 to 9999 as the text itself; an entry with a larger identifier
//   is written all the same, and the viewer lists its string under a note that there is no message.
// - Settings (18, 20) are REG_SZ values under the service's own key, in
//   HKLM\System\CurrentControlSet\Services\<ServiceName>\Parameters\<Section> as value <Key>: they outlive
//   the process, a setting saved before Install is kept for the service, and deleting the service deletes
//   them. Writing needs the rights to change the service (administrators); reading works for everybody. An
//   empty section or key, or a section with a '\', is refused: SaveSetting gives False and GetSetting the
//   default.
// - Faults. Methods answer with their Boolean (or the default text) and do not raise; a call with a
//   missing pointer gives E_POINTER, StartService without an event loop E_UNEXPECTED, a second
//   StartService in the process E_UNEXPECTED.
// - Events reach one sink: the first Advise on the connection point of IID__ServiceControlEvents;
//   a second gets CONNECT_E_ADVISELIMIT. Points and connections are not enumerated (E_NOTIMPL).
//   The host releases the control on its window thread; releasing it while the service runs reports
//   stopped.
#pragma once

#include <ntsys/ocidl.h>
#include <ntsys/oleauto.h>

inline constexpr GUID LIBID_NtsysServiceControl = {
    0x090EA9F0, 0x1BF0, 0x492F, {0xAD, 0xB1, 0xA5, 0xB8, 0x73, 0x3A, 0x80, 0x22}};
inline constexpr IID IID__ServiceControl = {
    0xB8C38728, 0x5F73, 0x42D4, {0xB2, 0x30, 0x51, 0x0E, 0x11, 0x3D, 0x2A, 0x28}};
inline constexpr IID IID__ServiceControlEvents = {
    0xC2FA8506, 0xDB03, 0x405B, {0x99, 0x92, 0x18, 0x37, 0x83, 0x88, 0x34, 0x3D}};
inline constexpr CLSID CLSID_ServiceControl = {
    0x68CBB9D2, 0xCB78, 0x49C6, {0xBA, 0x00, 0x68, 0xFB, 0x77, 0xE3, 0xDF, 0x61}};

// The dispatch identifiers of the control's members and of its events.
enum ServiceControlDispid : DISPID {
    DISPID_ControlsAccepted = 2,
    DISPID_DisplayName = 5,
    DISPID_Interactive = 6,
    DISPID_Debug = 8,
    DISPID_ServiceName = 9,
    DISPID_StartMode = 10,
    DISPID_Install = 11,
    DISPID_LogEvent = 12,
    DISPID_Uninstall = 14,
    DISPID_StartService = 16,
    DISPID_SaveSetting = 18,
    DISPID_GetSetting = 20,
};
enum ServiceControlEventDispid : DISPID {
    DISPID_Event_Start = 1,
    DISPID_Event_Stop = 2,
    DISPID_Event_Pause = 3,
    DISPID_Event_Continue = 4,
    DISPID_Event_Control = 5,
};

// Slots 7 to 24, after IUnknown (0-2) and IDispatch (3-6).
struct _ServiceControl : IDispatch {
    virtual HRESULT get_ControlsAccepted(LONG* result) = 0;
    virtual HRESULT put_ControlsAccepted(LONG value) = 0;
    virtual HRESULT get_DisplayName(BSTR* result) = 0;
    virtual HRESULT put_DisplayName(BSTR value) = 0;
    virtual HRESULT get_Interactive(VARIANT_BOOL* result) = 0;
    virtual HRESULT put_Interactive(VARIANT_BOOL value) = 0;
    virtual HRESULT get_Debug(VARIANT_BOOL* result) = 0;
    virtual HRESULT put_Debug(VARIANT_BOOL value) = 0;
    virtual HRESULT get_ServiceName(BSTR* result) = 0;
    virtual HRESULT put_ServiceName(BSTR value) = 0;
    virtual HRESULT get_StartMode(LONG* result) = 0;
    virtual HRESULT put_StartMode(LONG value) = 0;
    virtual HRESULT Install(VARIANT_BOOL* result) = 0;
    virtual HRESULT LogEvent(SHORT EventType, LONG ID, BSTR Message, VARIANT_BOOL* result) = 0;
    virtual HRESULT Uninstall(VARIANT_BOOL* result) = 0;
    virtual HRESULT StartService() = 0;
    virtual HRESULT SaveSetting(BSTR Section, BSTR Key, BSTR* Value, VARIANT_BOOL* result) = 0;
    virtual HRESULT GetSetting(BSTR Section, BSTR Key, BSTR Default, BSTR* result) = 0;
};

// Slots 7 to 11: a sink may implement them, but the control only calls the sink's Invoke.
struct _ServiceControlEvents : IDispatch {
    virtual HRESULT Start(VARIANT_BOOL* Success) = 0;
    virtual HRESULT Stop() = 0;
    virtual HRESULT Pause(VARIANT_BOOL* Success) = 0;
    virtual HRESULT Continue(VARIANT_BOOL* Success) = 0;
    virtual HRESULT Control(LONG Event) = 0;
};
