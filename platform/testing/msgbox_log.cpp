#include "msgbox_log.h"

#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <string_view>

namespace ntsys::testing {

namespace {

using Fields = std::map<std::string, std::string>;

void append_utf8(std::string& out, unsigned code) {
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

// Reads the JSON string at pos (its opening quote) and moves pos past its closing quote.
std::optional<std::string> read_string(std::string_view line, size_t& pos) {
    std::string out;
    for (++pos; pos < line.size(); ++pos) {
        char c = line[pos];
        if (c == '"') {
            ++pos;
            return out;
        }
        if (c != '\\') {
            out += c;
            continue;
        }
        if (++pos >= line.size())
            return std::nullopt;
        switch (line[pos]) {
        case 'n':
            out += '\n';
            break;
        case 'r':
            out += '\r';
            break;
        case 't':
            out += '\t';
            break;
        case 'b':
            out += '\b';
            break;
        case 'f':
            out += '\f';
            break;
        case 'u': {
            if (pos + 4 >= line.size())
                return std::nullopt;
            append_utf8(out, static_cast<unsigned>(
                                 std::strtoul(std::string(line.substr(pos + 1, 4)).c_str(), nullptr, 16)));
            pos += 4;
            break;
        }
        default:
            out += line[pos];
        }
    }
    return std::nullopt;
}

// A value that is not a string: a number, true, false or null, up to the next comma or brace.
std::string read_bare(std::string_view line, size_t& pos) {
    size_t end = line.find_first_of(",}", pos);
    std::string value(line.substr(pos, end - pos));
    pos = end;
    return value;
}

// One flat object of the seams' own writing: string keys, string or bare values, no nesting.
std::optional<Fields> parse_flat_object(std::string_view line) {
    Fields fields;
    size_t pos = 0;
    if (line.empty() || line[pos++] != '{')
        return std::nullopt;
    while (pos < line.size() && line[pos] == '"') {
        auto key = read_string(line, pos);
        if (!key || pos >= line.size() || line[pos++] != ':' || pos >= line.size())
            return std::nullopt;
        auto value = line[pos] == '"' ? read_string(line, pos) : read_bare(line, pos);
        if (!value || pos >= line.size())
            return std::nullopt;
        fields[*key] = *value;
        if (line[pos] == ',')
            ++pos;
    }
    if (pos + 1 != line.size() || line[pos] != '}')
        return std::nullopt;
    return fields;
}

// A line that does not parse still counts, so that a check of every record fails on it.
void mark_malformed(MessageBoxRecord& box, const std::string& line) {
    box.malformed = true;
    box.text = line;
}

void mark_malformed(BeepRecord& beep, const std::string&) {
    beep.malformed = true;
}

template <typename Record, typename Fill>
std::vector<Record> read_records(const std::string& path, Fill fill) {
    std::vector<Record> records;
    std::ifstream file(path);
    for (std::string line; std::getline(file, line);) {
        Record record;
        if (auto fields = parse_flat_object(line))
            fill(record, *fields);
        else
            mark_malformed(record, line);
        records.push_back(std::move(record));
    }
    return records;
}

unsigned long number(const Fields& fields, const std::string& key) {
    auto found = fields.find(key);
    return found == fields.end() ? 0 : std::strtoul(found->second.c_str(), nullptr, 0);
}

std::string text(const Fields& fields, const std::string& key) {
    auto found = fields.find(key);
    return found == fields.end() ? std::string() : found->second;
}

} // namespace

std::vector<MessageBoxRecord> read_msgbox_log(const std::string& path) {
    return read_records<MessageBoxRecord>(path, [](MessageBoxRecord& box, const Fields& fields) {
        box.text = text(fields, "text");
        box.title = text(fields, "title");
        box.style = static_cast<unsigned>(number(fields, "style"));
        box.pid = static_cast<long>(number(fields, "pid"));
    });
}

std::vector<BeepRecord> read_beep_log(const std::string& path) {
    return read_records<BeepRecord>(path, [](BeepRecord& beep, const Fields& fields) {
        beep.call = text(fields, "call");
        beep.type = static_cast<unsigned>(number(fields, "type"));
        beep.frequency = static_cast<unsigned>(number(fields, "frequency"));
        beep.duration = static_cast<unsigned>(number(fields, "duration"));
        beep.time_us = std::strtoll(text(fields, "time_us").c_str(), nullptr, 10);
        beep.pid = static_cast<long>(number(fields, "pid"));
    });
}

} // namespace ntsys::testing
