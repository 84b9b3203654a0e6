// The topmost countdown shown while a request's target state is awaited.
#pragma once

#include <QWidget>

#include <cstdint>

class QLabel;

namespace helmdesk {

class frmWait : public QWidget {
  public:
    explicit frmWait(QWidget* owner);

    // Shows the window and puts it above all others without moving or resizing it.
    void Load();
    void SetSeconds(std::int32_t xlngSecs);

  private:
    QLabel* Label1 = nullptr;
    QLabel* lblSeconds = nullptr;
};

} // namespace helmdesk
