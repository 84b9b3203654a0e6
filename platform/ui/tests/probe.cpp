// A program that uses the window part from outside a test:
//   ntsys_ui_probe box TEXT TITLE STYLE     shows one box and prints MessageBoxA's answer
//   ntsys_ui_probe first plain|self FILE   shows two windows as started and writes into FILE
//                                          the starter's style and whether each window is visible
//   ntsys_ui_probe beep                    sounds the default beep
#include <ntsys/qtui.h>
#include <ntsys/ui.h>

#include <QApplication>
#include <QWidget>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

namespace {

int show_box(char** argv) {
    auto style = static_cast<UINT>(std::strtoul(argv[4], nullptr, 0));
    std::printf("%d\n", MessageBoxA(nullptr, argv[2], argv[3], style));
    return 0;
}

int show_first_windows(int argc, char** argv) {
    bool shows_itself = std::strcmp(argv[2], "self") == 0;
    QApplication application(argc, argv);
    QWidget first;
    QWidget second;
    if (shows_itself)
        SetWindowPos(ntsys::ui::hwnd_of(&first), HWND_TOPMOST, 0, 0, 0, 0,
                     SWP_NOSIZE | SWP_NOMOVE | SWP_SHOWWINDOW);
    ntsys::ui::show_as_started(&first);
    ntsys::ui::show_as_started(&second);
    application.processEvents();
    std::ofstream(argv[3]) << ntsys::ui::startup_show_window() << ' ' << first.isVisible() << ' '
                           << second.isVisible() << '\n';
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 5 && std::strcmp(argv[1], "box") == 0)
        return show_box(argv);
    if (argc == 4 && std::strcmp(argv[1], "first") == 0)
        return show_first_windows(argc, argv);
    if (argc == 2 && std::strcmp(argv[1], "beep") == 0)
        return MessageBeep(MB_OK) ? 0 : 1;
    std::fprintf(stderr, "usage: ntsys_ui_probe box TEXT TITLE STYLE | first plain|self FILE | beep\n");
    return 2;
}
