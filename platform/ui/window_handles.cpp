// Handles for widgets: numbers kept in a table, so a stale handle finds nothing instead of freed memory.
#include <ntsys/qtui.h>
#include <ntsys/ui.h>

#include <QApplication>
#include <QPointer>
#include <QThread>
#include <QWidget>

#include <mutex>
#include <unordered_map>

namespace ntsys::ui {

namespace {

constexpr const char* handle_property = "ntsys_hwnd";
// Far from the special values HWND_TOP, HWND_BOTTOM, HWND_TOPMOST and HWND_NOTOPMOST.
constexpr ULONG_PTR first_handle = 0x10010;
constexpr ULONG_PTR handle_step = 4;

struct HandleTable {
    std::mutex lock;                                      // Guards the members below.
    std::unordered_map<ULONG_PTR, QPointer<QWidget>> map; // Live handles and their widgets.
    ULONG_PTR next = first_handle;                        // The number the next handle gets.
};

HandleTable& table() {
    static HandleTable handles;
    return handles;
}

} // namespace

HWND hwnd_of(QWidget* widget) {
    if (widget == nullptr)
        return nullptr;
    QVariant known = widget->property(handle_property);
    if (known.isValid())
        return reinterpret_cast<HWND>(known.value<qulonglong>());
    auto& handles = table();
    ULONG_PTR number;
    {
        std::lock_guard guard(handles.lock);
        number = handles.next;
        handles.next += handle_step;
        handles.map.emplace(number, widget);
    }
    widget->setProperty(handle_property, QVariant::fromValue<qulonglong>(number));
    QObject::connect(widget, &QObject::destroyed, [number] {
        std::lock_guard guard(table().lock);
        table().map.erase(number);
    });
    return reinterpret_cast<HWND>(number);
}

QWidget* widget_of(HWND hwnd) {
    auto& handles = table();
    std::lock_guard guard(handles.lock);
    auto found = handles.map.find(reinterpret_cast<ULONG_PTR>(hwnd));
    return found == handles.map.end() ? nullptr : found->second.data();
}

} // namespace ntsys::ui

extern "C" HWND GetActiveWindow(void) {
    auto* application = qobject_cast<QApplication*>(QCoreApplication::instance());
    if (application == nullptr || QThread::currentThread() != application->thread())
        return nullptr;
    QWidget* active = QApplication::activeWindow();
    while (active != nullptr && !active->isVisible())
        active = active->parentWidget() != nullptr ? active->parentWidget()->window() : nullptr;
    return ntsys::ui::hwnd_of(active);
}
