// The action popup beside the pointer: the selected service's start type and its four actions.
#pragma once

#include <QDialog>

#include <cstdint>

class QLabel;
class QPushButton;

namespace helmdesk {

class frmHelmdesk;

class frmPopup : public QDialog {
  public:
    explicit frmPopup(frmHelmdesk* owner);

    // A screen position in pixels; kept in twips.
    void Location(float x, float y);
    void ServiceStatus(std::int32_t xlngCurrentState, std::int32_t xlngCtrlAccepted,
                       std::int32_t xlngStartType);
    void SetButtons();

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    void send(std::int32_t request);

    frmHelmdesk* m_owner;  // The main window that carries out the chosen action.
    float msngAnchorX = 0; // Pointer position in screen twips.
    float msngAnchorY = 0;
    std::int32_t mlngCurrentState = 0; // The service's state code.
    std::int32_t mlngCtrlAccepted = 0; // Its accepted-controls bits.
    std::int32_t mlngStartType = 0;    // Its start type code.
    bool m_placed = false;             // Placed once, when first shown.
    QLabel* lblStartType = nullptr;
    QPushButton* cmdStart = nullptr;
    QPushButton* cmdPause = nullptr;
    QPushButton* cmdStop = nullptr;
    QPushButton* cmdContinue = nullptr;
    QPushButton* cmdExit = nullptr;
};

} // namespace helmdesk
