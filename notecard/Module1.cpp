#include "Module1.h"

#include "frmMsg.h"

#include <ntsys/kernel.h>

#include <QCoreApplication>

namespace Module1 {

namespace {

bool is_blank(char c) {
    return c == ' ' || c == '\t';
}

// Where the program name ends: after its closing quote, or at the first blank.
size_t end_of_program_name(std::string_view line) {
    if (!line.empty() && line.front() == '"') {
        size_t closing = line.find('"', 1);
        return closing == std::string_view::npos ? line.size() : closing + 1;
    }
    size_t pos = 0;
    while (pos < line.size() && !is_blank(line[pos]))
        ++pos;
    return pos;
}

} // namespace

QString MessageOf(std::string_view xstrCommandLine) {
    size_t pos = end_of_program_name(xstrCommandLine);
    while (pos < xstrCommandLine.size() && is_blank(xstrCommandLine[pos]))
        ++pos;
    std::string_view rest = xstrCommandLine.substr(pos);
    return QString::fromUtf8(rest.data(), static_cast<qsizetype>(rest.size()));
}

void Main(frmMsg& form) {
    const char* command_line = GetCommandLineA();
    form.LetMessage(MessageOf(command_line != nullptr ? command_line : ""));
    // The program ends with its window; a tool window does not count for Qt's last-window rule.
    QObject::connect(&form, &QDialog::finished, QCoreApplication::instance(), &QCoreApplication::quit,
                     Qt::QueuedConnection);
    form.Show();
}

} // namespace Module1
