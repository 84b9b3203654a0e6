/*
 * Turns a log of one JSON object per line into typed records. read_records walks and parses the
 * file, each public reader hands it a lambda that picks out the fields, and a line that yields no
 * object goes to the mark_malformed made for that record type. A field that is missing or of the
 * wrong type becomes zero or empty without marking the record.
 */
#include "testing/msgbox_log.h"

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <fstream>

namespace ntsys::testing {

namespace {

using nlohmann::json;

// A field the seams write as a number, or as a number in a string ("0x00000040").
unsigned long long number(const json& record, const char* key) {
    auto found = record.find(key);
    if (found == record.end())
        return 0;
    // Tested first, as the library counts unsigned numbers as integers too, and one above the
    // signed maximum would not survive the branch below.
    if (found->is_number_unsigned())
        return found->get<unsigned long long>();
    // A negative number wraps here and comes back when the caller casts it to a signed type.
    if (found->is_number_integer())
        return static_cast<unsigned long long>(found->get<long long>());
    // Base 0 lets the prefix decide: "0x00000040" is 64, "64" is 64 as well, and text that is no
    // number gives 0.
    if (found->is_string())
        return std::strtoull(found->get_ref<const std::string&>().c_str(), nullptr, 0);
    return 0;
}

std::string text(const json& record, const char* key) {
    auto found = record.find(key);
    return found != record.end() && found->is_string() ? found->get<std::string>() : std::string();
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
        // The false turns exceptions off. A bad or empty line then gives a discarded value, which
        // is no object and takes the same branch as a bare number.
        json parsed = json::parse(line, nullptr, false);
        if (parsed.is_object())
            fill(record, parsed);
        else
            mark_malformed(record, line);
        records.push_back(std::move(record));
    }
    return records;
}

} // namespace

std::vector<MessageBoxRecord> read_msgbox_log(const std::string& path) {
    return read_records<MessageBoxRecord>(path, [](MessageBoxRecord& box, const json& record) {
        box.text = text(record, "text");
        box.title = text(record, "title");
        box.style = static_cast<unsigned>(number(record, "style"));
        box.pid = static_cast<long>(number(record, "pid"));
    });
}

std::vector<BeepRecord> read_beep_log(const std::string& path) {
    return read_records<BeepRecord>(path, [](BeepRecord& beep, const json& record) {
        beep.call = text(record, "call");
        beep.type = static_cast<unsigned>(number(record, "type"));
        beep.frequency = static_cast<unsigned>(number(record, "frequency"));
        beep.duration = static_cast<unsigned>(number(record, "duration"));
        beep.time_us = static_cast<long long>(number(record, "time_us"));
        beep.pid = static_cast<long>(number(record, "pid"));
    });
}

} // namespace ntsys::testing
