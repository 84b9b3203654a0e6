#include "daemon/scm/output_lines.h"

namespace ntsys::daemon {

void OutputLines::end_line(std::vector<std::string>& lines, Clock::time_point now) {
    if (now - m_window >= std::chrono::seconds(1)) {
        m_window = now;
        m_in_window = 0;
    }
    if (m_in_window < m_rate) {
        ++m_in_window;
        lines.push_back(std::move(m_line));
    } else {
        ++m_dropped;
    }
    m_line.clear();
    m_in_line = false;
}

std::vector<std::string> OutputLines::take(std::string_view bytes, Clock::time_point now) {
    std::vector<std::string> lines;
    while (!bytes.empty()) {
        auto newline = bytes.find('\n');
        std::string_view part = bytes.substr(0, newline);
        if (m_line.size() < m_line_limit)
            m_line.append(part.substr(0, m_line_limit - m_line.size()));
        m_in_line = true;
        if (newline == std::string_view::npos)
            break;
        end_line(lines, now);
        bytes.remove_prefix(newline + 1);
    }
    return lines;
}

std::vector<std::string> OutputLines::finish(Clock::time_point now) {
    std::vector<std::string> lines;
    if (m_in_line)
        end_line(lines, now);
    return lines;
}

std::uint64_t OutputLines::take_dropped(Clock::time_point now, bool at_end) {
    if (m_dropped == 0 || (!at_end && now - m_window < std::chrono::seconds(1)))
        return 0;
    return std::exchange(m_dropped, 0);
}

} // namespace ntsys::daemon
