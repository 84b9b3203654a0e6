// The service control object: its identity properties, installation, event log entries, settings,
// the connection point of its events and, once started, the running service.
#pragma once

#include "ServiceControl.h"
#include "svcctl/event_point.h"
#include "svcctl/service_run.h"

#include <ntsys/com_server.h>

#include <memory>
#include <string>

class ServiceControlObject final : public ntsys::DispatchObject<_ServiceControl>,
                                   public IConnectionPointContainer {
  public:
    explicit ServiceControlObject(ntsys::ServerModule& module);

    HRESULT QueryInterface(REFIID riid, void** ppvObject) override;
    ULONG AddRef() override { return DispatchObject::AddRef(); }
    ULONG Release() override { return DispatchObject::Release(); }

    HRESULT get_ControlsAccepted(LONG* result) override;
    HRESULT put_ControlsAccepted(LONG value) override;
    HRESULT get_DisplayName(BSTR* result) override;
    HRESULT put_DisplayName(BSTR value) override;
    HRESULT get_Interactive(VARIANT_BOOL* result) override;
    HRESULT put_Interactive(VARIANT_BOOL value) override;
    HRESULT get_Debug(VARIANT_BOOL* result) override;
    HRESULT put_Debug(VARIANT_BOOL value) override;
    HRESULT get_ServiceName(BSTR* result) override;
    HRESULT put_ServiceName(BSTR value) override;
    HRESULT get_StartMode(LONG* result) override;
    HRESULT put_StartMode(LONG value) override;
    HRESULT Install(VARIANT_BOOL* result) override;
    HRESULT LogEvent(SHORT EventType, LONG ID, BSTR Message, VARIANT_BOOL* result) override;
    HRESULT Uninstall(VARIANT_BOOL* result) override;
    HRESULT StartService() override;
    HRESULT SaveSetting(BSTR Section, BSTR Key, BSTR* Value, VARIANT_BOOL* result) override;
    HRESULT GetSetting(BSTR Section, BSTR Key, BSTR Default, BSTR* result) override;

    HRESULT EnumConnectionPoints(IEnumConnectionPoints** ppEnum) override;
    HRESULT FindConnectionPoint(REFIID riid, IConnectionPoint** ppCP) override;

  private:
    ~ServiceControlObject() override;

    DWORD service_type() const;
    bool raise(DISPID event, LONG code);

    LONG ControlsAccepted = 0;             // Accepted besides stop.
    std::u16string DisplayName;            // The manager's display name.
    bool Interactive = false;              // Installed as an interactive service.
    bool Debug = false;                    // StartService raises Start without the manager.
    std::u16string ServiceName;            // Key name at the manager and event source.
    LONG StartMode = SERVICE_DEMAND_START; // The installed start type.
    EventPoint m_events{*this};            // Where the host's sink is advised.
    std::unique_ptr<ServiceRun> m_run;     // The running service, once started.
};
