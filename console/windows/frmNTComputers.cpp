#include "frmNTComputers.h"

#include "window_look.h"

#include <ntsys/qtui.h>
#include <ntsys/text.h>

#include <QKeyEvent>
#include <QListWidget>
#include <QPushButton>

#include <algorithm>

namespace helmdesk {

frmNTComputers::frmNTComputers(QWidget& window, NTComputersAnswer& owner)
    : QDialog(&window, Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      m_window(window), m_owner(owner) {
    setObjectName("frmNTComputers");
    setWindowTitle("Select NT Computer");
    // Modal over the main window: minimised, it would take the main window with it.
    ntsys::ui::set_window_frame(this, ntsys::ui::WindowFrame::CaptionAndClose);
    setFont(console_font());
    setAttribute(Qt::WA_DeleteOnClose, false);
    lstNTComputers = new QListWidget(this);
    lstNTComputers->setObjectName("lstNTComputers");
    place(lstNTComputers, {120, 120, 4845, 2010});
    cmdAccept = make_button(this, "cmdAccept", "&Accept");
    place(cmdAccept, {1560, 2250, 1035, 345});
    cmdAccept->setDefault(true);
    cmdCancel = make_button(this, "cmdCancel", "Cancel");
    place(cmdCancel, {2700, 2250, 1035, 345});
    cmdCancel->setAutoDefault(false);
    setFixedSize(ntsys::ui::twips_to_pixels_x(5100), ntsys::ui::twips_to_pixels_y(2700));
    connect(lstNTComputers, &QListWidget::currentRowChanged, this, [this] { lstNTComputers_Click(); });
    connect(cmdAccept, &QPushButton::clicked, this, [this] { cmdAccept_Click(); });
    connect(cmdCancel, &QPushButton::clicked, this, [this] { cmdCancel_Click(); });
    Form_Load();
}

frmNTComputers::~frmNTComputers() = default;

void frmNTComputers::Form_Load() {
    mobjServers = std::make_unique<NTServers>();
    Variant servers = mobjServers->GetServers();
    const VariantArray* names = servers.array();
    std::int32_t count = names ? names->upper_bound(1).value_or(0) : 0;
    QStringList entries;
    for (std::int32_t i = 1; i <= count; ++i) {
        const Variant* name = names->at({i});
        const std::u16string* text = name ? name->text() : nullptr;
        entries << (text ? QString::fromStdU16String(*text) : QString());
    }
    // This computer first, as the list gives it; the others by name, so that a long list can be
    // read and a name found by typing its first letters.
    auto others = entries.begin() + (entries.isEmpty() ? 0 : 1);
    std::sort(others, entries.end(),
              [](const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) < 0; });
    lstNTComputers->addItems(entries);
    if (lstNTComputers->count() > 0)
        lstNTComputers->setCurrentRow(0);
    lstNTComputers->setFocus();
}

void frmNTComputers::showEvent(QShowEvent* event) {
    // Centred on the owner's window, frame included.
    QRect owner = m_window.frameGeometry();
    move(owner.center() - QPoint(width() / 2, height() / 2));
    QDialog::showEvent(event);
}

void frmNTComputers::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        // Pressing the button tells the owner about the cancel; QDialog's own Esc handling would
        // call reject(), which does not.
        cmdCancel->click();
        return;
    }
    QDialog::keyPressEvent(event);
}

void frmNTComputers::lstNTComputers_Click() {
    QListWidgetItem* item = lstNTComputers->currentItem();
    if (item)
        mstrSelection = item->text().toStdU16String();
}

// With nothing listed there is nothing to accept; Cancel and the close box still work.
void frmNTComputers::cmdAccept_Click() {
    if (mstrSelection.empty())
        return;
    m_owner.IsCancelled(false);
    // The local computer is handed over as an empty name; another gets two leading backslashes, so
    // SERVER1 becomes \\SERVER1.
    if (mstrSelection.find(u"(Local)") != std::u16string::npos)
        m_owner.ComputerName(std::u16string());
    else
        m_owner.ComputerName(u"\\\\" + mstrSelection);
    done(Accepted);
}

void frmNTComputers::cmdCancel_Click() {
    m_owner.IsCancelled(true);
    done(Rejected);
}

void frmNTComputers::reject() {
    done(Rejected);
}

} // namespace helmdesk
