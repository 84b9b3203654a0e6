// The message window: the text of the command line in dark red above one OK button, topmost.
#pragma once

#include <QDialog>
#include <QString>

class QLabel;
class QPushButton;

class frmMsg : public QDialog {
    Q_OBJECT

  public:
    explicit frmMsg(QWidget* parent = nullptr);

    // Stores the text that Form_Load puts into the label.
    void LetMessage(const QString& xstrMsg);
    // Loads the window on first use and shows it modeless, the way the program was started.
    void Show();

  protected:
    // Esc presses the cancel button, which is cmdOK.
    void reject() override;

  private slots:
    void cmdOK_Click();

  private:
    void Form_Load();

    QLabel* lblMessage;      // The message, wrapped and cut off at the label's edges.
    QPushButton* cmdOK;      // Closes the window; default and cancel button.
    QString mstrMessage;     // The message, empty until LetMessage.
    bool mblnLoaded = false; // Whether Form_Load has run.
};
