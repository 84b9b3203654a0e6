// The modal dialog that lists the domain's NT computers and hands the chosen one to the main window.
#pragma once

#include "NTServers.h"

#include <QDialog>

#include <memory>
#include <string>

class QListWidget;
class QPushButton;

namespace helmdesk {

// Who hears the dialog's answer: Helmdesk's main window, or another program's window that reuses
// the dialog (Logbook).
class NTComputersAnswer {
  public:
    virtual void IsCancelled(bool xblnCancelled) = 0;
    virtual void ComputerName(const std::u16string& xstrComputerName) = 0;

  protected:
    ~NTComputersAnswer() = default;
};

class frmNTComputers : public QDialog {
  public:
    // Centred on the window; the answer goes to the owner.
    frmNTComputers(QWidget& window, NTComputersAnswer& owner);
    ~frmNTComputers() override;

  protected:
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    // The close box (and anything else that closes the dialog) hands nothing over.
    void reject() override;

  private:
    void Form_Load();
    void lstNTComputers_Click();
    void cmdAccept_Click();
    void cmdCancel_Click();

    QWidget& m_window;
    NTComputersAnswer& m_owner;
    std::unique_ptr<NTServers> mobjServers; // The computer list, while the dialog is open.
    std::u16string mstrSelection;           // Text of the entry last selected.
    QListWidget* lstNTComputers = nullptr;
    QPushButton* cmdAccept = nullptr;
    QPushButton* cmdCancel = nullptr;
};

} // namespace helmdesk
