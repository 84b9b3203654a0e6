// What the window manager draws on a window's frame and lets the user do with it. Qt asks X window
// managers through the Motif hints, but for a caption without buttons it names the functions alone,
// and a window manager then draws every button; so the hints are written here, after Qt's.
#include <ntsys/qtui.h>

#include <QEvent>
#include <QGuiApplication>
#include <QPointer>
#include <QWidget>
#include <QWindow>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace ntsys::ui {

namespace {

// The Motif hints' fields and the bits of each, as window managers read them.
constexpr std::uint32_t hints_functions = 1u << 0;
constexpr std::uint32_t hints_decorations = 1u << 1;
constexpr std::uint32_t function_move = 1u << 2;
constexpr std::uint32_t function_close = 1u << 5;
constexpr std::uint32_t decoration_border = 1u << 1;
constexpr std::uint32_t decoration_title = 1u << 3;
constexpr std::uint32_t decoration_menu = 1u << 4;

struct MotifHints {
    std::uint32_t flags = hints_functions | hints_decorations;
    std::uint32_t functions = function_move;
    std::uint32_t decorations = decoration_border | decoration_title;
    std::uint32_t input_mode = 0;
    std::uint32_t status = 0;
};

// None of the frames can be sized, minimised or maximised through the window manager.
MotifHints hints_of(WindowFrame frame) {
    MotifHints hints;
    if (frame != WindowFrame::CaptionOnly)
        hints.functions |= function_close;
    if (frame == WindowFrame::DialogBox)
        hints.decorations |= decoration_menu;
    return hints;
}

xcb_atom_t hints_atom(xcb_connection_t* connection) {
    static const char name[] = "_MOTIF_WM_HINTS";
    xcb_intern_atom_reply_t* reply =
        xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, sizeof name - 1, name), nullptr);
    if (reply == nullptr)
        return XCB_ATOM_NONE;
    xcb_atom_t atom = reply->atom;
    std::free(reply);
    return atom;
}

// The toolkit's connection to the X server, null on any other platform (the offscreen one answers
// as an X application too, without a connection).
xcb_connection_t* x_connection() {
    if (qGuiApp == nullptr || QGuiApplication::platformName() != QLatin1String("xcb"))
        return nullptr;
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 != nullptr ? x11->connection() : nullptr;
}

// The X window that carries the widget's frame now, 0 when it has none (or the display is no X one).
xcb_window_t native_window(QWidget* window) {
    QWindow* handle = window->windowHandle();
    if (x_connection() == nullptr || handle == nullptr || handle->handle() == nullptr)
        return 0;
    return static_cast<xcb_window_t>(handle->winId());
}

void write_hints(xcb_window_t native, WindowFrame frame) {
    xcb_connection_t* connection = x_connection();
    xcb_atom_t atom = hints_atom(connection);
    if (atom == XCB_ATOM_NONE)
        return;
    MotifHints hints = hints_of(frame);
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, native, atom, atom, 32, 5, &hints);
    xcb_flush(connection);
}

// Writes the hints after Qt's own: whenever the window is about to be shown or gets a new native
// window (Qt writes its hints when it makes one, which it does again when a flag such as stay-on-top
// changes), and when a native window made while showing it (which Qt does without telling the
// widget) is first exposed.
class FrameKeeper : public QObject {
  public:
    FrameKeeper(QWidget* window, WindowFrame frame) : QObject(window), m_window(window), m_frame(frame) {}

    void set(WindowFrame frame) {
        m_frame = frame;
        write();
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        QEvent::Type type = event->type();
        if (watched == m_window && (type == QEvent::Show || type == QEvent::WinIdChange))
            write();
        else if (watched != m_window && type == QEvent::Expose && native_window(m_window) != m_written)
            write();
        return false;
    }

  private:
    void write() {
        xcb_window_t native = native_window(m_window);
        if (native == 0)
            return;
        write_hints(native, m_frame);
        m_written = native;
        if (m_window->windowHandle() != m_watched) {
            m_watched = m_window->windowHandle();
            m_watched->installEventFilter(this);
        }
    }

    QWidget* m_window;           // The window whose frame this keeps; its parent.
    WindowFrame m_frame;         // The frame the window asked for.
    xcb_window_t m_written = 0;  // The native window that got the hints last.
    QPointer<QWindow> m_watched; // The window's toolkit window, whose exposures are watched.
};

} // namespace

void set_window_frame(QWidget* window, WindowFrame frame) {
    // The keeper has no meta-object of its own, so it is told from the window's other children by
    // its C++ type.
    FrameKeeper* keeper = nullptr;
    for (QObject* child : window->children()) {
        if (auto* found = dynamic_cast<FrameKeeper*>(child))
            keeper = found;
    }
    if (keeper == nullptr) {
        keeper = new FrameKeeper(window, frame);
        window->installEventFilter(keeper);
    }
    keeper->set(frame);
}

} // namespace ntsys::ui
