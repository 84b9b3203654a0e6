// The default beep, or a record of it when the beep seam is on.
#include "ui/application.h"
#include "ui/seam_log.h"

#include <ntsys/kernel.h>
#include <ntsys/qtui.h>
#include <ntsys/ui.h>

#include <QApplication>
#include <QThread>

#include <unistd.h>

#include <string>

namespace {

std::string record_head(const char* call) {
    return "{\"pid\":" + std::to_string(::getpid()) + ",\"call\":\"" + call +
           "\",\"time_us\":" + std::to_string(ntsys::ui::wall_clock_us());
}

// The desktop's bell when there is one; a program without windows rings its terminal.
void sound_default_beep() {
    QApplication* application = ntsys::ui::application_for_windows();
    if (application == nullptr || !ntsys::ui::has_display()) {
        if (::isatty(STDERR_FILENO))
            (void)!::write(STDERR_FILENO, "\a", 1);
        return;
    }
    if (QThread::currentThread() == application->thread())
        QApplication::beep();
    else
        QMetaObject::invokeMethod(
            application, [] { QApplication::beep(); }, Qt::QueuedConnection);
}

} // namespace

extern "C" BOOL MessageBeep(UINT uType) {
    std::string record = record_head("MessageBeep") + ",\"type\":" + std::to_string(uType) + "}";
    if (!ntsys::ui::append_seam_record("NTSYS_BEEP_LOG", record))
        sound_default_beep();
    return TRUE;
}

extern "C" BOOL Beep(DWORD dwFreq, DWORD dwDuration) {
    // The range of tones the platform accepts.
    if (dwFreq < 37 || dwFreq > 32767) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::string record = record_head("Beep") + ",\"frequency\":" + std::to_string(dwFreq) +
                         ",\"duration\":" + std::to_string(dwDuration) + "}";
    if (!ntsys::ui::append_seam_record("NTSYS_BEEP_LOG", record))
        sound_default_beep();
    // The tone lasts its duration and the caller waits for it, on the scaled clock.
    Sleep(dwDuration);
    return TRUE;
}
