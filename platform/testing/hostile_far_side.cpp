// Stands in for ssh and the far daemon at once, as a hostile computer would answer: it greets, then
// answers every call with a reply built from the protocol's messages whose every size, count,
// offset and text is drawn at random or picked to contradict the others, now and then a reply to
// another call, a wrong serial, a frame that is no message, a frame cut short, or the end of the
// stream. $NTSYS_HOSTILE_SEED seeds it; it ends by itself after a minute.
#include "core/frame.h"
#include "core/system.h"
#include "proto/ntsys.pb.h"

#include <ntsys/eventlog.h>
#include <ntsys/registry.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

namespace {

using namespace ntsys;

// Every draw comes from the one generator, so a seed and a sequence of calls together fix the
// replies. A draw added, removed or moved anywhere changes all that follow it, and a seed kept for
// a known failure then no longer reproduces it.
class Hostile {
  public:
    explicit Hostile(std::uint64_t seed) : m_random(seed) {}

    // The reply to one call; false when the stream is to end instead.
    bool answer(const proto::Call& call, std::string& frame);

  private:
    // Both ends of the distribution are included, so the result runs from 0 to below - 1. The
    // argument must be at least 1: with 0 the subtraction wraps and any 64-bit value can come out.
    // Callers with a size that may be zero add 1 or check first.
    std::uint64_t pick(std::uint64_t below) {
        return std::uniform_int_distribution<std::uint64_t>(0, below - 1)(m_random);
    }
    // pick(100) gives 0 to 99, so chance(30) holds for 0 to 29, chance(0) never and chance(100)
    // always.
    bool chance(unsigned percent) { return pick(100) < percent; }
    std::uint32_t number();
    std::uint64_t handle();
    std::string text();
    std::string bytes(std::size_t size);
    std::uint32_t size_near(std::size_t real);
    std::string records(std::uint32_t asked);
    void fill_registry(const proto::RegistryCall& call, proto::RegistryReply& reply);
    void fill_eventlog(const proto::EventLogCall& call, proto::EventLogReply& reply);
    void fill_scm(const proto::ScmCall& call, proto::ScmReply& reply);
    void fill_value(proto::RegEnumValueReply& value, bool small = false);
    void fill_status(proto::ScmStatus& status);
    void fill_config(proto::ScmConfig& config);

    std::mt19937_64 m_random;
};

// Half the draws come from the table, since a plain 32-bit draw would almost never hit a boundary;
// the other half keep the low 32 bits of a full draw.
std::uint32_t Hostile::number() {
    // Small counts, then the values around the limits of 8, 16, 31 and 32 bits, where a sum or a
    // signed conversion in the reader would wrap.
    static const std::uint32_t edges[] = {0,     1,     2,          3,          4,          255,       256,
                                          65535, 65536, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFE, 0xFFFFFFFF};
    return chance(50) ? edges[pick(std::size(edges))] : static_cast<std::uint32_t>(m_random());
}

std::uint64_t Hostile::handle() {
    // Three draws in ten take one of these; the rest are any 64-bit number, which the caller must
    // hand back unchanged in later calls.
    static const std::uint64_t edges[] = {0, 1, 0x80000000, 0x80000002, 0x80000003, ~0ull};
    return chance(30) ? edges[pick(std::size(edges))] : m_random();
}

// Letters with a zero now and then; drawn eight at a time, so that a large one is made fast.
std::string Hostile::bytes(std::size_t size) {
    // Starts out all zero and is then overwritten byte by byte, so a size of 0 returns an empty
    // string without drawing.
    std::string out(size, '\0');
    std::uint64_t draw = 0;
    for (std::size_t i = 0; i < size; ++i, draw >>= 8) {
        // Each draw holds eight bytes. The shift in the loop header brings the next one down, and
        // after eight shifts the draw is used up just as i reaches a multiple of 8 again.
        if (i % 8 == 0)
            draw = m_random();
        unsigned byte = draw & 0xFF;
        // 12 of 256 values, about one in twenty, become a zero; 12 gives 'm' and 26 gives 'a'.
        // Nothing leaves ASCII, so the result is valid UTF-8 in whichever field it lands.
        out[i] = static_cast<char>(byte < 12 ? 0 : 'a' + byte % 26);
    }
    return out;
}

std::string Hostile::text() {
    // Four texts in five are shorter than 40 bytes. The rest take a length from here, on and
    // beside 256 and 16384, or too long for a 16-bit count.
    static const std::size_t lengths[] = {0, 1, 7, 255, 256, 257, 1000, 16383, 16384, 70000};
    return bytes(chance(80) ? pick(40) : lengths[pick(std::size(lengths))]);
}

// A size that is the real one, just off it, or nothing like it.
std::uint32_t Hostile::size_near(std::size_t real) {
    // Of the eight outcomes four give the real size, one a byte more, one a byte less, and 3 and 4
    // fall to the default. Half the sizes are right so that a reader gets past its size check
    // often enough to reach the code behind it.
    switch (pick(8)) {
    case 0:
    case 5:
    case 6:
    case 7:
        return static_cast<std::uint32_t>(real);
    case 1:
        return static_cast<std::uint32_t>(real + 1);
    case 2:
        // For an empty value this wraps to 0xFFFFFFFF, the largest claim with nothing behind it.
        return static_cast<std::uint32_t>(real - 1);
    default:
        return number();
    }
}

// Records as the daemon lays them out, then as often as not broken somewhere.
std::string Hostile::records(std::uint32_t asked) {
    std::string out;
    // One to three records, so the string is not empty when the damage below starts.
    for (std::uint64_t count = 1 + pick(3); count > 0; --count) {
        std::string source = bytes(pick(12)), computer = bytes(pick(12)), strings, data = bytes(pick(40));
        WORD texts = static_cast<WORD>(pick(4));
        // Each text gets a closing zero, but bytes() may put further zeros inside it, so the
        // number of terminated pieces can exceed NumStrings.
        for (WORD i = 0; i < texts; ++i)
            strings += bytes(pick(20)) + '\0';
        EVENTLOGRECORD header{};
        // End of the two names, each with its terminator. The other offsets chain from here: with
        // a 56-byte header and names of 3 and 4 letters it is 65, the SID starts at 68, the texts
        // at 84, and with 10 bytes of texts the data starts at 94.
        DWORD names = static_cast<DWORD>(sizeof header + source.size() + 1 + computer.size() + 1);
        header.UserSidOffset = (names + 3) & ~3u;
        header.UserSidLength = 16;
        header.StringOffset = header.UserSidOffset + 16;
        header.DataOffset = header.StringOffset + static_cast<DWORD>(strings.size());
        header.DataLength = static_cast<DWORD>(data.size());
        // Rounded up to four so that the next record starts aligned, then four more for the
        // closing copy of the length. Data of 5 bytes at 94 ends at 99, which rounds to 100 and
        // makes a record of 104.
        header.Length = ((header.DataOffset + header.DataLength + 3) & ~3u) + 4;
        header.Reserved = NTSYS_EVENTLOG_SIGNATURE;
        header.NumStrings = texts;
        header.RecordNumber = number();
        // The zero fill supplies what is not copied below: the terminators after both names, the
        // padding and the 16 bytes of the SID.
        std::string record(header.Length, '\0');
        std::memcpy(record.data(), &header, sizeof header);
        std::memcpy(record.data() + sizeof header, source.c_str(), source.size());
        std::memcpy(record.data() + sizeof header + source.size() + 1, computer.c_str(), computer.size());
        std::memcpy(record.data() + header.StringOffset, strings.data(), strings.size());
        std::memcpy(record.data() + header.DataOffset, data.data(), data.size());
        // A record ends with its own length again, which lets a reader walk the log backwards.
        std::memcpy(record.data() + header.Length - 4, &header.Length, 4);
        out += record;
    }
    if (chance(50) && !out.empty()) {
        // One field of the header set to a size or offset of its own choosing, or bytes cut off.
        std::size_t field = 4 * pick(sizeof(EVENTLOGRECORD) / 4);
        std::uint32_t value = number();
        std::memcpy(out.data() + field, &value, 4);
        // The new size is below the old one, so at least one byte goes and possibly all of them.
        if (chance(30))
            out.resize(pick(out.size()));
    }
    // One reply in ten drops the records for plain letters, at most 4096 of them or as many as
    // were asked for. The + 1 keeps pick() from a zero when the caller asked for no bytes.
    // Otherwise asked is not looked at, and the records may be larger than the caller's buffer.
    if (chance(10))
        out = bytes(pick(std::min<std::uint32_t>(asked, 4096) + 1));
    return out;
}

// small keeps name and data under 8 bytes each, for lists of thousands of values that would
// otherwise swell the reply.
void Hostile::fill_value(proto::RegEnumValueReply& value, bool small) {
    value.set_name(small ? bytes(pick(8)) : text());
    value.set_type(pick(12));
    // Three in a hundred are one byte over the largest value allowed, to reach the caller's limit;
    // the others stay below 600 bytes.
    std::string data = small       ? bytes(pick(8))
                       : chance(3) ? bytes(NTSYS_MAX_VALUE_SIZE + 1)
                                   : bytes(pick(600));
    // Has to come before the data is moved into the message, as the size is taken from it.
    value.set_size(size_near(data.size()));
    value.set_data(std::move(data));
}

void Hostile::fill_registry(const proto::RegistryCall& call, proto::RegistryReply& reply) {
    using Body = proto::RegistryCall;
    // A call of another kind arrives here as an empty RegistryCall, whose body case matches none
    // of the labels, and gets the default reply.
    switch (call.body_case()) {
    case Body::kCreateKey:
        reply.mutable_create_key()->set_handle(handle());
        reply.mutable_create_key()->set_disposition(number());
        break;
    case Body::kOpenKey:
        reply.mutable_open_key()->set_handle(handle());
        break;
    case Body::kQueryValue: {
        // Drawn as a whole value and then copied in part, so the claimed size comes from the data
        // even when that data is left out.
        proto::RegEnumValueReply value;
        fill_value(value);
        auto* query = reply.mutable_query_value();
        query->set_type(value.type());
        query->set_size(value.size());
        // Data the caller did not ask for comes along in one such reply out of five.
        if (call.query_value().want_data() || chance(20))
            query->set_data(value.data());
        break;
    }
    case Body::kEnumKey:
        reply.mutable_enum_key()->set_name(text());
        reply.mutable_enum_key()->set_last_write_time(m_random());
        break;
    case Body::kEnumValue:
        fill_value(*reply.mutable_enum_value());
        break;
    case Body::kEnumValues: {
        // One list in ten may reach 2999 values and then uses small ones; the others hold at most
        // 3.
        bool many = chance(10);
        for (std::uint64_t count = pick(many ? 3000 : 4); count > 0; --count)
            fill_value(*reply.mutable_enum_values()->add_values(), many);
        // Drawn without regard to the list, so an empty list may still promise more, and a caller
        // that loops on this flag makes no progress.
        reply.mutable_enum_values()->set_more(chance(70));
        break;
    }
    default:
        reply.mutable_close_key();
        break;
    }
}

void Hostile::fill_eventlog(const proto::EventLogCall& call, proto::EventLogReply& reply) {
    if (call.has_read_log()) {
        reply.mutable_read_log()->set_records(records(call.read_log().buffer_size()));
        std::uint32_t asked = call.read_log().buffer_size();
        // Nothing, exactly the buffer offered, one byte more, any number, and a size that no frame
        // could carry.
        std::uint32_t needed[] = {0, asked, asked + 1, number(), max_frame_size + 1};
        reply.mutable_read_log()->set_min_bytes_needed(needed[pick(std::size(needed))]);
    } else if (call.has_log_info()) {
        // The two are independent, so the number of the last record, computed from them, can wrap
        // past 32 bits.
        reply.mutable_log_info()->set_record_count(number());
        reply.mutable_log_info()->set_oldest_record(number());
    } else if (call.has_watch_log()) {
        reply.mutable_watch_log()->set_changed(chance(50));
        reply.mutable_watch_log()->set_newest_record(number());
    } else if (call.has_name_user()) {
        reply.mutable_name_user()->set_name(text());
        reply.mutable_name_user()->set_domain(text());
    } else if (call.has_report_event()) {
        reply.mutable_report_event()->set_record_number(number());
    } else {
        reply.mutable_handle()->set_handle(handle());
        reply.mutable_handle()->set_log_name(text());
    }
}

// No field is held to the values a real service would report, nor do they have to fit one another.
void Hostile::fill_status(proto::ScmStatus& status) {
    status.set_service_type(number());
    status.set_current_state(number());
    status.set_controls_accepted(number());
    status.set_win32_exit_code(number());
    status.set_check_point(number());
    status.set_wait_hint(number());
    status.set_status_text(text());
}

void Hostile::fill_config(proto::ScmConfig& config) {
    config.set_binary_path(text());
    config.set_load_order_group(text());
    config.set_start_name(text());
    config.set_display_name(text());
    for (std::uint64_t count = pick(5); count > 0; --count)
        config.add_dependencies(text());
    config.set_tag(number());
}

void Hostile::fill_scm(const proto::ScmCall& call, proto::ScmReply& reply) {
    // Both listings share one reply type. Long lists keep their names under 300 bytes, while the
    // short ones may hold a text of 70000.
    if (call.has_enum_services() || call.has_enum_dependents()) {
        auto* services = reply.mutable_services();
        bool many = chance(10);
        for (std::uint64_t count = pick(many ? 2000 : 12); count > 0; --count) {
            auto* entry = services->add_entries();
            entry->set_name(many ? bytes(pick(300)) : text());
            entry->set_display_name(many ? bytes(pick(300)) : text());
            fill_status(*entry->mutable_status());
        }
        // None is worked out from the entries. 0x100000000 is the first value past 32 bits and
        // turns into 0 when it is cut down to them.
        std::uint64_t needed[] = {0, 1, 36, number(), 0x100000000ull, m_random()};
        services->set_bytes_needed(needed[pick(std::size(needed))]);
    } else if (call.has_query_config()) {
        fill_config(*reply.mutable_config());
    } else if (call.has_preview_opens()) {
        // Mostly the names asked for, now and then another one, an error or no configuration.
        for (const auto& name : call.preview_opens().names()) {
            auto* entry = reply.mutable_previews()->add_entries();
            entry->set_name(chance(95) ? name : text());
            // Error, access and configuration are drawn apart, so an entry may report success
            // without a configuration or an error with one.
            entry->set_error(chance(80) ? 0 : number());
            entry->set_granted(chance(70) ? 0xF01FF : number());
            if (chance(80))
                fill_config(*entry->mutable_config());
        }
    } else if (call.has_display_name() || call.has_key_name()) {
        reply.mutable_name()->set_name(text());
    } else if (call.has_query_config2()) {
        auto* info = reply.mutable_config2();
        // The kind of information is decided without looking at what the call asked for, so the
        // caller often gets the other one. A count of 0 leaves the failure actions unset, which
        // makes config2 present but empty.
        if (chance(50)) {
            for (std::uint64_t count = pick(chance(20) ? 40 : 5); count > 0; --count) {
                auto* action = info->mutable_failure_actions()->add_actions();
                action->set_type(number());
                action->set_delay(number());
            }
        } else {
            info->mutable_program()->set_working_folder(text());
            for (std::uint64_t count = pick(5); count > 0; --count)
                info->mutable_program()->add_environment(text());
        }
    } else if (call.has_query_status() || call.has_control_service()) {
        fill_status(*reply.mutable_status());
    } else {
        reply.mutable_handle()->set_handle(handle());
        reply.mutable_handle()->set_tag(number());
    }
}

// Builds a whole reply first and spoils it afterwards. The greeting is spared everything but an
// odd computer name, since a caller that gives up there would never make the calls this program
// wants to answer.
bool Hostile::answer(const proto::Call& call, std::string& frame) {
    proto::Reply reply;
    reply.set_serial(chance(3) ? m_random() : call.serial());
    if (call.has_hello()) {
        reply.set_serial(call.serial());
        reply.mutable_hello()->set_protocol_version(1);
        reply.mutable_hello()->set_computer_name(chance(90) ? "FARPC" : text());
        reply.mutable_hello()->set_caller_is_admin(true);
    } else {
        // The error is drawn apart from the body, so a failed call may still carry a full result.
        // About 70 in 100 replies have error 0, 24 one from this table and 6 any number.
        static const std::uint32_t errors[] = {2, 5, 6, 87, 122, 234, 259, 1060, 1726};
        reply.set_error(chance(70) ? 0 : chance(80) ? errors[pick(std::size(errors))] : number());
        // Now and then the reply of another kind of call, or none at all.
        int kind = chance(90) ? static_cast<int>(call.body_case()) : static_cast<int>(pick(16));
        // When kind is not the call's own, the accessor returns an empty message and the filler
        // takes its last branch. A kind that matches none of these leaves the reply without a
        // body.
        if (kind == proto::Call::kRegistry)
            fill_registry(call.registry(), *reply.mutable_registry());
        else if (kind == proto::Call::kEventlog)
            fill_eventlog(call.eventlog(), *reply.mutable_eventlog());
        else if (kind == proto::Call::kScm)
            fill_scm(call.scm(), *reply.mutable_scm());
        else if (kind == proto::Call::kSync)
            reply.mutable_sync()->mutable_wait()->set_result(number());
    }
    std::string body = reply.SerializeAsString();
    if (!call.has_hello()) {
        // One draw settles both outcomes: 0 and 1 end the stream, 2 to 4 replace the message, and
        // the rest leave it alone.
        std::uint64_t odd = pick(100);
        if (odd < 2)
            return false;
        if (odd < 5)
            body = bytes(1 + pick(64)); // No message.
    }
    std::uint32_t size = static_cast<std::uint32_t>(body.size());
    if (!call.has_hello() && pick(300) == 0) // A frame that never ends: the caller's limit ends it.
        size += 1000;
    // The length goes out as it lies in memory, in the machine's own byte order, and does not
    // count its own four bytes.
    frame.assign(reinterpret_cast<const char*>(&size), 4);
    frame += body;
    return true;
}

} // namespace

int main() {
    const char* seed = std::getenv("NTSYS_HOSTILE_SEED");
    // Without the variable the seed is 1; text that does not start with a number gives 0.
    Hostile hostile(seed ? std::strtoull(seed, nullptr, 10) : 1);
    // Set once, so all reads share it. Renewed for each read, it would let a busy caller keep the
    // program alive for good.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    for (;;) {
        proto::ClientMessage message;
        // The end of the stream, the deadline, a broken frame and a message without a call all end
        // the program quietly.
        if (read_frame(STDIN_FILENO, message, deadline).is_error() || !message.has_call())
            return 0;
        std::string frame;
        // Nothing is written in this case; leaving the program closes its output, and that is the
        // end of stream the caller sees.
        if (!hostile.answer(message.call(), frame))
            return 0;
        if (system::write_all(STDOUT_FILENO, frame).is_error())
            return 0;
    }
}
