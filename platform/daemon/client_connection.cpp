#include "daemon/client_connection.h"

#include "core/frame.h"
#include "core/log.h"
#include "daemon/base/work_pool.h"
#include "daemon/call_path.h"
#include "daemon/com_folder.h"
#include "daemon/eventlog_batch.h"
#include "daemon/parse_cost.h"

#include <ntsys/winerror.h>

#include <sys/socket.h>

#include <algorithm>

namespace ntsys::daemon {

namespace {

constexpr std::uint32_t protocol_version = 1;

// The first piece of a body that is read at once; each further piece doubles what has arrived, so
// that a length alone costs nothing and a large frame is copied only a few times.
constexpr size_t first_piece = 64 * 1024;

// An emptied buffer keeps at most this much room for the next frame.
constexpr size_t kept_room = 64 * 1024;

// A client whose replies wait beyond this is not read from until it takes them, whoever it is:
// calls it sends meanwhile stay in its socket, not in the daemon.
constexpr size_t unsent_before_reading = 64 * 1024;

bool would_block(int error) {
    return error == EAGAIN || error == EWOULDBLOCK;
}

void free_large(std::string& buffer) {
    buffer.clear();
    if (buffer.capacity() > kept_room)
        std::string().swap(buffer);
}

} // namespace

Connection::Connection(Fd fd, const Caller& caller, Serving& serving, std::shared_ptr<MemoryAccount> account)
    : m_fd(std::move(fd)), m_caller(caller), m_serving(serving), m_account(std::move(account)),
      m_last_progress(EventLoop::Clock::now()) {
    Subsystems& subsystems = m_serving.subsystems;
    m_registry = subsystems.registry().open_session(m_caller);
    m_eventlog = subsystems.eventlog().open_session(m_caller);
    m_scm = subsystems.scm().open_session(m_caller);
    m_sync = subsystems.mutexes().open_session(m_caller);
}

Connection::~Connection() {
    m_watch.reset();
    give_back(m_frame_held);
    give_back(m_call_held);
    give_back(m_out_held);
}

ErrorOr<void> Connection::start() {
    m_events = EPOLLIN;
    m_watch =
        TRY(m_serving.loop.watch(m_fd.get(), m_events, [this](std::uint32_t events) { on_ready(events); }));
    return {};
}

void Connection::give_back(size_t& held) {
    if (m_account && held > 0)
        m_account->give_back(held);
    held = 0;
}

void Connection::update_events() {
    std::uint32_t events = 0;
    if (!m_busy && !m_waiting_for_memory && !m_read_closed &&
        m_out.size() - m_out_sent < unsent_before_reading)
        events |= EPOLLIN;
    if (m_out_sent < m_out.size())
        events |= EPOLLOUT;
    if (events != m_events && m_watch.active()) {
        m_events = events;
        m_watch.set_events(events);
    }
}

void Connection::on_ready(std::uint32_t events) {
    // Ending may let the server drop its reference while this runs.
    auto self = shared_from_this();
    if ((events & EPOLLOUT) && !flush())
        return close();
    if (events & EPOLLIN) {
        if (read_frame() == Outcome::Close)
            return close();
    } else if (events & (EPOLLHUP | EPOLLERR)) {
        return close();
    }
    if (m_read_closed && m_out_sent == m_out.size() && !m_busy)
        return close();
    update_events();
}

Connection::Outcome Connection::read_frame() {
    if (m_header_read < sizeof(m_header)) {
        if (read_header() == Outcome::Close)
            return Outcome::Close;
        if (m_header_read < sizeof(m_header))
            return Outcome::KeepGoing;
    }
    return read_body();
}

Connection::Outcome Connection::read_header() {
    ssize_t got = ::recv(m_fd.get(), m_header + m_header_read, sizeof(m_header) - m_header_read, 0);
    if (got < 0)
        return would_block(errno) || errno == EINTR ? Outcome::KeepGoing : Outcome::Close;
    if (got == 0) {
        // A clean end between frames; the replies already made still go out.
        if (m_header_read > 0) {
            did_misbehave("a frame cut off in its length");
            return Outcome::Close;
        }
        m_read_closed = true;
        return Outcome::KeepGoing;
    }
    m_header_read += static_cast<size_t>(got);
    m_last_progress = EventLoop::Clock::now();
    if (m_header_read < sizeof(m_header))
        return Outcome::KeepGoing;
    std::uint32_t size =
        m_header[0] | (m_header[1] << 8) | (m_header[2] << 16) | (std::uint32_t(m_header[3]) << 24);
    if (size == 0 || size > max_frame_size) {
        did_misbehave("frame length " + std::to_string(size));
        return Outcome::Close;
    }
    m_body_size = size;
    return Outcome::KeepGoing;
}

Connection::Outcome Connection::read_body() {
    if (!m_frame_admitted) {
        // The frame's bytes and the message parsed from them are both counted from the first byte
        // on, so that the frames one user has arriving at once always fit their share whole, and a
        // frame that does not fit waits before it holds anything. The message counts twice: a long
        // field grows while it is parsed, its old and new buffers both held while it is copied.
        size_t wanted = 3 * size_t(m_body_size);
        if (m_account && !m_account->try_take(wanted)) {
            m_waiting_for_memory = true;
            m_serving.wait_for_memory(shared_from_this());
            return Outcome::KeepGoing;
        }
        m_frame_held = m_account ? wanted : 0;
        m_frame_admitted = true;
    }
    while (m_body_read < m_body_size) {
        if (m_body_read == m_body.size())
            m_body.resize(std::min<size_t>(m_body_size, std::max(first_piece, 2 * m_body_read)));
        ssize_t got = ::recv(m_fd.get(), m_body.data() + m_body_read, m_body.size() - m_body_read, 0);
        if (got < 0)
            return would_block(errno) || errno == EINTR ? Outcome::KeepGoing : Outcome::Close;
        if (got == 0) {
            did_misbehave("a frame cut off in its body");
            return Outcome::Close;
        }
        m_body_read += static_cast<size_t>(got);
        m_last_progress = EventLoop::Clock::now();
    }
    if (auto waits = admit_parse())
        return *waits;
    auto message = std::make_shared<proto::ClientMessage>();
    bool parsed = message->ParseFromString(m_body);
    free_large(m_body);
    m_body_read = 0;
    m_header_read = 0;
    m_frame_admitted = false;
    m_parse_admitted = false;
    m_parse_extra.reset();
    // The bytes are gone, but all stays counted until the call has returned: the message, and the
    // reply being made from it before the reply itself is counted.
    m_call_held = std::exchange(m_frame_held, 0);
    if (!parsed) {
        did_misbehave("a frame that is no message");
        return Outcome::Close;
    }
    return carry_out(std::move(message));
}

std::optional<Connection::Outcome> Connection::admit_parse() {
    if (!m_account || m_parse_admitted)
        return std::nullopt;
    // Many small elements of repeated fields parse into far more than their frame's length.
    if (!m_parse_extra)
        m_parse_extra = parse_overhead(m_body);
    if (*m_parse_extra > 0 && !m_account->try_take(*m_parse_extra)) {
        if (!m_account->fits_share(m_frame_held + *m_parse_extra)) {
            did_misbehave("a frame whose message would hold " +
                          std::to_string(m_frame_held + *m_parse_extra) +
                          " bytes, more than the user's share");
            return Outcome::Close;
        }
        m_waiting_for_memory = true;
        m_serving.wait_for_memory(shared_from_this());
        return Outcome::KeepGoing;
    }
    m_frame_held += *m_parse_extra;
    m_parse_admitted = true;
    return std::nullopt;
}

Connection::Outcome Connection::carry_out(std::shared_ptr<proto::ClientMessage> message) {
    if (message->has_notice()) {
        give_back(m_call_held);
        return message->notice().has_goodbye() ? Outcome::Close : Outcome::KeepGoing;
    }
    if (!message->has_call()) {
        did_misbehave("a message that is neither call nor notice");
        return Outcome::Close;
    }
    const proto::Call& call = message->call();
    m_serial = call.serial();
    auto eventlog =
        m_serving.subsystems.eventlog().answers_without_waiting() ? EventLogOnLoop::Yes : EventLogOnLoop::No;
    switch (path_of(call, eventlog)) {
    case CallPath::Loop: {
        Outcome sent = Outcome::KeepGoing;
        {
            proto::Reply reply;
            answer(call, reply, RegistrySession::From::EventLoop);
            message.reset();
            sent = send_reply(reply);
        }
        // Only now: the reply is counted and its message gone, so the share never lets another
        // frame in while both are still held uncounted.
        give_back(m_call_held);
        return sent;
    }
    case CallPath::EventLogBatch:
        carry_out_in_batch(call);
        return Outcome::KeepGoing;
    case CallPath::Parked:
        // Until the logs are open a watch is answered at once on the pool, which waits for them.
        if (!m_serving.subsystems.eventlog().is_open())
            carry_out_on_pool(std::move(message));
        else
            park_watch(call.eventlog().watch_log());
        return Outcome::KeepGoing;
    case CallPath::Pool:
        carry_out_on_pool(std::move(message));
        return Outcome::KeepGoing;
    }
    return Outcome::Close;
}

void Connection::carry_out_in_batch(const proto::Call& call) {
    auto entry = m_eventlog->entry_of(call.eventlog().report_event());
    if (entry.is_error()) {
        proto::Reply reply;
        reply.mutable_eventlog()->mutable_report_event();
        reply.set_error(win32_code_of(entry));
        m_busy = true;
        return call_returned(reply);
    }
    m_busy = true;
    m_serving.eventlog_batch.add(entry.release_value(), m_eventlog->writer_share(),
                                 [self = shared_from_this()](const ErrorOr<DWORD>& record) {
                                     proto::Reply reply;
                                     auto* written = reply.mutable_eventlog()->mutable_report_event();
                                     if (!record.is_error())
                                         written->set_record_number(record.value());
                                     reply.set_error(win32_code_of(record));
                                     self->call_returned(reply);
                                 });
}

void Connection::carry_out_on_pool(std::shared_ptr<proto::ClientMessage> message) {
    m_busy = true;
    auto self = shared_from_this();
    m_serving.pool.submit(
        [self, message]() mutable {
            auto reply = std::make_shared<proto::Reply>();
            self->answer(message->call(), *reply, RegistrySession::From::Pool);
            message.reset();
            EventLoop& loop = self->m_serving.loop;
            loop.post([self = std::move(self), reply] { self->call_returned(*reply); });
        },
        [self] {
            proto::Reply reply;
            reply.set_error(ERROR_NOT_ENOUGH_MEMORY);
            self->call_returned(reply);
        });
}

void Connection::park_watch(const proto::WatchLogCall& call) {
    m_busy = true;
    proto::Reply reply;
    EventLoop& loop = m_serving.loop;
    // The server holds the connection while its watch is parked; the committing thread holds no
    // reference, so that the connection never ends there.
    auto wait = m_eventlog->park_watch(call, *reply.mutable_eventlog()->mutable_watch_log(),
                                       [weak = weak_from_this(), &loop](const proto::WatchLogReply& moved) {
                                           loop.post([weak, moved] {
                                               if (auto self = weak.lock())
                                                   self->watch_answered(moved);
                                           });
                                       });
    if (wait.is_error() || wait.value().count() == 0) {
        reply.set_error(win32_code_of(wait));
        return call_returned(reply);
    }
    m_parked = true;
    // Only a watch that waits counts against its user's; one past them is taken back and refused.
    if (m_account) {
        if (!m_account->try_park_watch()) {
            if (!m_eventlog->take_back_watch(nullptr))
                return; // The log moved meanwhile: its answer is on its way.
            m_parked = false;
            proto::Reply refused;
            refused.set_error(ERROR_NOT_ENOUGH_QUOTA);
            return call_returned(refused);
        }
        m_watch_counted = true;
    }
    m_watch_timer = loop.call_at(EventLoop::Clock::now() + wait.value(), [weak = weak_from_this()] {
        if (auto self = weak.lock())
            self->watch_deadline();
    });
}

void Connection::watch_answered(const proto::WatchLogReply& moved) {
    // The session forgets the watch; when the connection was closed meanwhile it has already.
    m_eventlog->take_back_watch(nullptr);
    end_watch();
    proto::Reply reply;
    *reply.mutable_eventlog()->mutable_watch_log() = moved;
    reply.set_error(ERROR_SUCCESS);
    call_returned(reply);
}

void Connection::watch_deadline() {
    m_watch_timer = 0;
    proto::Reply reply;
    // When the log moved at the same moment, its answer is on its way instead.
    if (!m_eventlog->take_back_watch(reply.mutable_eventlog()->mutable_watch_log()))
        return;
    end_watch();
    reply.set_error(ERROR_SUCCESS);
    call_returned(reply);
}

void Connection::end_watch() {
    m_parked = false;
    if (m_watch_timer != 0) {
        m_serving.loop.cancel(m_watch_timer);
        m_watch_timer = 0;
    }
    if (m_watch_counted) {
        m_account->watch_ended();
        m_watch_counted = false;
    }
}

void Connection::call_returned(proto::Reply& reply) {
    auto self = shared_from_this();
    m_busy = false;
    if (m_ended) {
        give_back(m_call_held);
        return end();
    }
    Outcome sent = send_reply(reply);
    // As on the loop: the call's memory goes back once its reply is counted and its message freed.
    reply = proto::Reply();
    give_back(m_call_held);
    if (sent == Outcome::Close)
        return close();
    if (m_read_closed && m_out_sent == m_out.size())
        return close();
    update_events();
}

Connection::Outcome Connection::send_reply(proto::Reply& reply) {
    reply.set_serial(m_serial);
    size_t size = reply.ByteSizeLong();
    if (size == 0 || size > max_frame_size) {
        log::limited_warning("reply too large",
                             "a reply of " + std::to_string(size) + " bytes cannot be sent");
        return Outcome::Close;
    }
    if (m_out_sent > 0) {
        m_out.erase(0, m_out_sent);
        m_out_sent = 0;
    }
    size_t start = m_out.size();
    m_out.resize(start + 4 + size);
    for (int i = 0; i < 4; ++i)
        m_out[start + i] = static_cast<char>((size >> (8 * i)) & 0xFF);
    // Counted whatever is left of the share: it is made already, and the next frame then waits.
    count_out();
    if (!reply.SerializeToArray(m_out.data() + start + 4, static_cast<int>(size)))
        return Outcome::Close;
    return flush() ? Outcome::KeepGoing : Outcome::Close;
}

bool Connection::flush() {
    size_t sent_before = m_out_sent;
    while (m_out_sent < m_out.size()) {
        ssize_t sent = ::send(m_fd.get(), m_out.data() + m_out_sent, m_out.size() - m_out_sent,
                              MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent < 0) {
            if (errno == EINTR)
                continue;
            if (would_block(errno))
                break;
            return false;
        }
        m_out_sent += static_cast<size_t>(sent);
    }
    if (m_out_sent > sent_before)
        m_last_progress = EventLoop::Clock::now();
    if (m_out_sent == m_out.size()) {
        free_large(m_out);
        m_out_sent = 0;
        count_out();
    }
    return true;
}

// The replies' buffer counts with all it holds: what the socket took stays in it until the rest
// has gone too.
void Connection::count_out() {
    if (!m_account)
        return;
    size_t holds = m_out.size();
    if (holds > m_out_held)
        m_account->take(holds - m_out_held);
    else if (holds < m_out_held)
        m_account->give_back(m_out_held - holds);
    m_out_held = holds;
}

void Connection::retry_reading() {
    if (!m_waiting_for_memory || m_ended)
        return;
    m_waiting_for_memory = false;
    // A frame that waited whole for its parse has nothing more to arrive, so no readiness comes.
    if (m_frame_admitted && m_body_read == m_body_size) {
        auto self = shared_from_this();
        if (read_body() == Outcome::Close)
            return close();
    }
    update_events();
}

bool Connection::stalled_since(EventLoop::Clock::time_point since) const {
    bool holds = m_frame_admitted || m_out_sent < m_out.size();
    return holds && m_last_progress < since;
}

void Connection::close() {
    if (m_ended)
        return;
    m_ended = true;
    m_watch.reset();
    m_fd.reset();
    // A parked watch is dropped with its connection; unless its answer is on its way already.
    if (m_parked && m_eventlog->take_back_watch(nullptr)) {
        end_watch();
        m_busy = false;
    }
    if (!m_busy)
        end();
}

void Connection::end() {
    auto self = shared_from_this();
    m_serving.ended(*this);
}

void Connection::answer(const proto::Call& call, proto::Reply& reply, RegistrySession::From from) {
    DWORD error = ERROR_SUCCESS;
    switch (call.body_case()) {
    case proto::Call::kHello: {
        auto* hello = reply.mutable_hello();
        hello->set_protocol_version(protocol_version);
        hello->set_computer_name(m_serving.subsystems.registry().computer_name());
        hello->set_caller_is_admin(m_caller.is_admin());
        hello->set_daemon_pid(static_cast<std::uint32_t>(::getpid()));
        break;
    }
    case proto::Call::kRegistry:
        error = m_registry->handle(call.registry(), *reply.mutable_registry(), from);
        break;
    case proto::Call::kEventlog:
        error = m_eventlog->handle(call.eventlog(), *reply.mutable_eventlog());
        break;
    case proto::Call::kScm:
        error = m_scm->handle(call.scm(), *reply.mutable_scm());
        break;
    case proto::Call::kSync:
        error = m_sync->handle(call.sync(), *reply.mutable_sync());
        break;
    case proto::Call::kNetwork:
        error = answer_network(call.network(), *reply.mutable_network());
        break;
    case proto::Call::kComFolder:
        reply.mutable_com_folder();
        error = make_caller_com_folder();
        break;
    case proto::Call::BODY_NOT_SET:
        error = ERROR_INVALID_FUNCTION;
        break;
    }
    reply.set_error(error);
}

// Anyone may ask: the computers answered on the open network, to every listener there.
DWORD Connection::answer_network(const proto::NetworkCall& call, proto::NetworkReply& reply) {
    if (!call.has_found_computers())
        return ERROR_INVALID_FUNCTION;
    auto* found = reply.mutable_found_computers();
    for (const auto& computer : m_serving.subsystems.found_computers()) {
        auto* entry = found->add_computers();
        entry->set_name(computer.name);
        entry->set_host(computer.host);
        entry->set_port(computer.port);
    }
    return ERROR_SUCCESS;
}

DWORD Connection::make_caller_com_folder() {
    auto made = make_com_folder(m_serving.subsystems.options().root, m_caller);
    if (made.is_error()) {
        log::limited_warning("com folder", made.error().to_string());
        return ERROR_ACCESS_DENIED;
    }
    return ERROR_SUCCESS;
}

void Connection::did_misbehave(const std::string& why) {
    log::limited_warning("misbehaving client", "dropping client pid " + std::to_string(m_caller.pid) +
                                                   " uid " + std::to_string(m_caller.uid) + ": " + why);
}

} // namespace ntsys::daemon
