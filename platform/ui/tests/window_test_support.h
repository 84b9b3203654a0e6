// Small helpers of the window part's tests: a private temporary folder and the offscreen application.
#pragma once

#include <QApplication>
#include <QTemporaryDir>

#include <ntsys/qtui.h>

#include <cstdlib>
#include <string>

namespace ui_test {

inline QApplication& application() {
    static int argc = 1;
    static char name[] = "ui_tests";
    static char* argv[] = {name, nullptr};
    return ntsys::ui::ensure_application(argc, argv);
}

// A seam file in a fresh temporary folder, named into the environment variable.
class SeamFile {
  public:
    explicit SeamFile(const char* variable) : m_path(m_dir.filePath("seam.jsonl").toStdString()) {
        ::setenv(variable, m_path.c_str(), 1);
    }
    const std::string& path() const { return m_path; }

  private:
    QTemporaryDir m_dir; // Removed with the file when the test ends.
    std::string m_path;  // The seam file inside it.
};

} // namespace ui_test
