// What the menus do: following the log, another computer, clearing, settings, filter and find.
#include "frmDetail.h"
#include "frmFilter.h"
#include "frmFind.h"
#include "frmLogSettings.h"
#include "frmLogbook.h"
#include "log_settings.h"

#include "frmNTComputers.h"

#include <ntsys/qtui.h>
#include <ntsys/synch.h>
#include <ntsys/text.h>
#include <ntsys/ui.h>

#include <QCoreApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QScrollBar>
#include <QTableView>

#include <cstdio>

namespace logbook {

namespace {

// How long the waiting thread sleeps between looks at whether the window is closing.
constexpr DWORD wait_slice_ms = 200;

// The computer dialog's answer; its close box counts as Cancel.
struct ComputerAnswer : helmdesk::NTComputersAnswer {
    void IsCancelled(bool xblnCancelled) override { cancelled = xblnCancelled; }
    void ComputerName(const std::u16string& xstrComputerName) override { name = xstrComputerName; }
    bool cancelled = true;
    std::u16string name;
};

} // namespace

void frmLogbook::start_following() {
    if (!m_changed)
        return;
    m_waiter = std::thread([this] {
        while (!m_stopping.load()) {
            if (WaitForSingleObject(m_changed, wait_slice_ms) == WAIT_OBJECT_0)
                QMetaObject::invokeMethod(
                    this, [this] { log_changed(); }, Qt::QueuedConnection);
        }
    });
}

void frmLogbook::stop_following() {
    m_stopping.store(true);
    if (m_waiter.joinable())
        m_waiter.join();
}

// New entries join the list where they belong; the selection stays on its entry, and a list
// scrolled away from its newest end keeps showing the same entries.
void frmLogbook::log_changed() {
    if (m_lost || !m_model->reader())
        return;
    QScrollBar* bar = m_list->verticalScrollBar();
    bool at_top = bar->value() == 0;
    int before = bar->value();
    bool was_empty = m_model->rowCount() == 0;
    FollowResult result = m_model->follow();
    if (result.error != ERROR_SUCCESS) {
        m_lost = true;
        update_status("The log can no longer be read");
        ShowFailure(result.error);
        return;
    }
    bool newest_first = m_model->order() == Order::NewestFirst;
    if (newest_first && !at_top && result.added > 0)
        bar->setValue(before + static_cast<int>(result.added));
    else if (!newest_first && result.overwritten > 0)
        bar->setValue(std::max(0, before - static_cast<int>(result.overwritten)));
    // A list that was empty or cleared has no place to keep: its first entries are selected, as
    // when a log opens.
    if (SelectedRow() < 0 && m_model->rowCount() > 0 && (result.cleared || was_empty))
        SelectRow(0);
    if (result.cleared)
        update_status("The log was cleared");
    else if (result.overwritten > 0)
        update_status(
            QString("%1 old events were overwritten and are gone from the list").arg(result.overwritten));
    else
        update_status();
    if (m_detail)
        m_detail->Reshow();
}

void frmLogbook::mnuLogSelectComputer_Click() {
    ComputerAnswer answer;
    {
        helmdesk::frmNTComputers dialog(*this, answer);
        dialog.exec();
    }
    if (!answer.cancelled)
        OpenLog(ntsys::to_utf8(answer.name), m_log);
}

bool frmLogbook::ClearAllEvents(ClearChoice choice, const QString& file) {
    if (!m_model->reader())
        return false;
    bool saving = choice != ClearChoice::ClearOnly;
    std::string target = saving ? file.toStdString() : std::string();
    if (saving && target.empty())
        return false;
    // The save only makes new files: one to be replaced is saved beside it first and takes its
    // place once the clear is done, so a failed save leaves the old file as it was.
    bool replacing = choice == ClearChoice::SaveReplacingThenClear && QFileInfo::exists(file);
    std::string path =
        replacing ? target + "." + std::to_string(QCoreApplication::applicationPid()) + ".saving" : target;
    if (DWORD error = m_model->reader()->clear(path); error != ERROR_SUCCESS) {
        ShowFailure(error);
        return false;
    }
    bool kept = !replacing || std::rename(path.c_str(), target.c_str()) == 0;
    if (!kept)
        MessageBoxA(
            ntsys::ui::hwnd_of(this),
            ("The log was saved to " + path + ", since " + target + " could not be replaced.").c_str(),
            "Logbook", MB_OK | MB_ICONEXCLAMATION);
    log_changed();
    return kept;
}

void frmLogbook::mnuLogClear_Click() {
    QString question =
        QString("Do you want to save the %1 log before clearing it?").arg(QString::fromStdString(m_log));
    auto answer = QMessageBox::question(this, "Clear All Events", question,
                                        QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
    if (answer == QMessageBox::Cancel)
        return;
    if (answer == QMessageBox::No) {
        ClearAllEvents(ClearChoice::ClearOnly, {});
        return;
    }
    QString file = QFileDialog::getSaveFileName(this, "Save As", QString::fromStdString(m_log) + ".jsonl",
                                                "Saved logs (*.jsonl)");
    // The dialog has asked already whether to replace a file of that name.
    if (!file.isEmpty())
        ClearAllEvents(ClearChoice::SaveReplacingThenClear, file);
}

void frmLogbook::mnuLogSettings_Click() {
    frmLogSettings dialog(*this);
    dialog.exec();
}

void frmLogbook::mnuViewFilter_Click() {
    frmFilter dialog(*this, m_model->filter());
    if (dialog.exec() == QDialog::Accepted)
        ApplyFilter(dialog.Filter());
}

void frmLogbook::mnuViewFind_Click() {
    auto* find = findChild<frmFind*>();
    if (!find)
        find = new frmFind(*this);
    find->show();
    find->raise();
}

} // namespace logbook
