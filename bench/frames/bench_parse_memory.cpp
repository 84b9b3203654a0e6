// What the daemon's parse of one frame holds, against the frame's length and against what the
// daemon counts for it (three times its length and parse_overhead): frames of one kind each, all
// of 1 MiB, beside the baseline of one long field. Memory is counted in this process, through
// operator new, as the parse allocates; run by hand.
#include "daemon/parse_cost.h"
#include "proto/ntsys.pb.h"

#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <new>
#include <string>

namespace {

size_t g_held = 0; // Bytes of every live allocation, with the allocator's word beside each.
size_t g_peak = 0;

} // namespace

void* operator new(size_t size) {
    void* block = std::malloc(size == 0 ? 1 : size);
    if (!block)
        throw std::bad_alloc();
    g_held += malloc_usable_size(block) + sizeof(size_t);
    g_peak = std::max(g_peak, g_held);
    return block;
}

void operator delete(void* block) noexcept {
    if (!block)
        return;
    g_held -= malloc_usable_size(block) + sizeof(size_t);
    std::free(block);
}

void operator delete(void* block, size_t) noexcept {
    operator delete(block);
}

namespace {

using namespace ntsys;

constexpr size_t frame_size = 1 << 20;

struct Kind {
    const char* name;
    std::function<void(proto::ClientMessage&)> fill; // Fills the message up to about frame_size.
};

void strings_of(proto::ClientMessage& message, size_t length) {
    auto* report = message.mutable_call()->mutable_eventlog()->mutable_report_event();
    for (size_t i = 0; i < frame_size / (length + 2); ++i)
        report->add_strings(std::string(length, 's'));
}

void measure(const Kind& kind) {
    proto::ClientMessage message;
    kind.fill(message);
    std::string frame = message.SerializeAsString();
    message.Clear();
    size_t before = g_held;
    g_peak = g_held;
    {
        proto::ClientMessage parsed;
        if (!parsed.ParseFromString(frame)) {
            std::printf("%-34s does not parse\n", kind.name);
            return;
        }
    }
    double length = double(frame.size());
    size_t peak = g_peak - before;
    size_t counted = 3 * frame.size() + daemon::parse_overhead(frame);
    std::printf("%-34s %8zu %10zu %7.1fx %10zu %8.1fx %s\n", kind.name, frame.size(), peak, peak / length,
                counted, counted / length, counted >= frame.size() + peak ? "covered" : "UNDER");
}

} // namespace

int main() {
    const Kind kinds[] = {
        {"baseline: one 1 MiB data field",
         [](auto& m) {
             m.mutable_call()->mutable_eventlog()->mutable_report_event()->set_data(
                 std::string(frame_size, 'd'));
         }},
        {"ReportEvent, empty strings", [](auto& m) { strings_of(m, 0); }},
        {"ReportEvent, 1-byte strings", [](auto& m) { strings_of(m, 1); }},
        {"ReportEvent, 8-byte strings", [](auto& m) { strings_of(m, 8); }},
        {"ReportEvent, 16-byte strings", [](auto& m) { strings_of(m, 16); }},
        {"ReportEvent, 40-byte strings", [](auto& m) { strings_of(m, 40); }},
        {"start arguments, 1 byte each",
         [](auto& m) {
             auto* start = m.mutable_call()->mutable_scm()->mutable_start_service();
             const std::string argument(1, 'a');
             for (size_t i = 0; i < frame_size / 3; ++i)
                 start->add_arguments(argument);
         }},
        {"failure actions, empty",
         [](auto& m) {
             auto* actions = m.mutable_call()
                                 ->mutable_scm()
                                 ->mutable_change_config2()
                                 ->mutable_config()
                                 ->mutable_failure_actions();
             for (size_t i = 0; i < frame_size / 2; ++i)
                 actions->add_actions();
         }},
        {"multi-string value, 1-byte parts",
         [](auto& m) {
             std::string parts(frame_size, '\0');
             for (size_t i = 0; i < frame_size; i += 2)
                 parts[i] = 'p';
             auto* set = m.mutable_call()->mutable_registry()->mutable_set_value();
             set->set_type(7);
             set->set_data(parts);
         }},
    };
    std::printf("%-34s %8s %10s %8s %10s %9s\n", "frame", "bytes", "parse peak", "ratio", "counted", "ratio");
    for (const Kind& kind : kinds)
        measure(kind);
}
