// Small helpers of the window part's tests: the offscreen application and a seam file.
#pragma once

#include <QApplication>
#include <QTemporaryDir>

#include <ntsys/qtui.h>

#include <cstdlib>
#include <string>

namespace ui_test {

inline int g_argc = 1;
inline char g_program[] = "ui_tests";
inline char* g_argv[] = {g_program, nullptr};

// The offscreen application of one test, ended with the test.
class TestApplication : public QApplication {
  public:
    TestApplication() : QApplication(g_argc, g_argv) {}
};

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
