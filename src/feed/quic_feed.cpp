#include "moverdeck/feed/quic_feed.hpp"

#include <array>
#include <cstdint>
#include <exception>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "moverdeck/state/messages.hpp"
#include "quic_client.hpp"
#include "moverdeck/feed/freed_memory.hpp"
#include "quic_frame.hpp"
#include "utf8.hpp"

// g++ 12 with the sanitizers inlines one coroutine frame into another and then takes Asio's
// frame operator delete for a mismatch with its operator new; they do match.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace moverdeck::feed {

namespace {

namespace net = boost::asio;

// After a message this large (a busy market's snapshot) the C library is asked to give the
// freed memory back.
constexpr std::size_t kLargeMessageBytes = std::size_t{1} << 20;

// Each stage before the feed is bounded: our keep-alive stops once nothing has been delivered
// for a few seconds, but a service whose transport keeps the connection up with PINGs of its
// own while it never answers would otherwise hold the attempt for ever.
constexpr auto kControlStageWait = std::chrono::seconds(30);

using state::set_connected;

net::awaitable<QuicError> attempt(std::string quic_url, std::string api_key,
                                  std::shared_ptr<state::SharedApp> app, QuicFeedSettings settings) {
    auto address = parse_quic_url(quic_url);
    if (!address) co_return address.error();

    QuicClientConfig config;
    config.server = std::move(*address);
    config.idle_timeout = settings.idle_timeout;
    config.gap_wait = settings.gap_wait;
    auto connected = co_await QuicClient::connect(std::move(config));
    if (!connected) co_return connected.error();
    QuicClient& client = *connected;

    auto opened = co_await client.open_bidi_stream(std::chrono::steady_clock::now() + kControlStageWait);
    if (!opened) co_return opened.error();
    QuicStream& control = *opened;
    const std::string auth = quic_auth_line(api_key);
    auto written = co_await control.write_all(auth, std::chrono::steady_clock::now() + kControlStageWait);
    if (!written) co_return written.error();
    auto reply = co_await quic_read_line(control, std::chrono::steady_clock::now() + kControlStageWait);
    if (!reply) co_return reply.error();
    if (!quic_reply_accepted(*reply)) co_return QuicError{"QUIC auth failed: " + *reply};

    set_connected(*app, true);
    // Setting up the connection freed the parsed trusted roots (some 4 MiB of small blocks);
    // handed back now, before the snapshot, they do not stay resident under it all session.
    // Here and not in the handshake callback: trimming a large heap can take tens of
    // milliseconds, and a stall there holds back the handshake's acknowledgements.
    return_freed_memory();
    std::array<char, 4> header{};
    std::string payload;  // kept from message to message, below the large ones
    PeriodicMemoryReturn memory;
    for (;;) {
        auto accepted = co_await client.accept_uni_stream();
        if (!accepted) co_return QuicError{"QUIC uni stream error: " + accepted.error().message};
        QuicStream stream = std::move(*accepted);
        auto got_header = co_await stream.read_exact(header);
        if (!got_header) continue;
        const std::uint32_t length = quic_frame_length(header);
        if (length > kQuicMaxFrameBytes) continue;
        // Sized only after the length check: the limit bounds what a server can make us allocate.
        // Room after the text lets the reader work on it in place, without a copy.
        payload.reserve(std::size_t{length} + state::kTextPadding);
        payload.resize(length);
        auto got_payload = co_await stream.read_exact(payload);
        if (got_payload && is_valid_utf8(payload)) state::apply_ws_message(*app, state::PaddedText{payload});
        if (payload.capacity() > kLargeMessageBytes) {
            // A snapshot's text and the stream buffers that carried it are freed in the middle
            // of the heap, where glibc keeps them resident unless asked. Asked once the
            // transport has had its turn: the reader runs inside the handler of a read batch,
            // whose stream credit and next read would otherwise wait behind the trim.
            std::string().swap(payload);
            stream.release();
            co_await net::post(co_await net::this_coro::executor, net::use_awaitable);
            return_freed_memory();
        }
        memory.after_message();
    }
}

}  // namespace

net::awaitable<QuicResult<std::string>> quic_read_line(QuicStream& stream,
                                                      std::chrono::steady_clock::time_point deadline) {
    QuicReplyLine line;
    for (;;) {
        char byte = 0;
        auto got = co_await stream.read_exact(std::span<char>(&byte, 1), deadline);
        if (!got) co_return QuicError{"read_line failed: " + got.error().message};
        switch (line.push(byte)) {
        case QuicReplyLine::Step::more: continue;
        case QuicReplyLine::Step::too_large: co_return QuicError{"Response too large"};
        case QuicReplyLine::Step::not_utf8: co_return QuicError{"reply line is not valid UTF-8"};
        case QuicReplyLine::Step::complete:
            co_return QuicResult<std::string>(boost::system::in_place_value, std::move(line.text()));
        }
    }
}

net::awaitable<QuicError> quic_connect_and_consume(std::string quic_url, std::string api_key,
                                                   std::shared_ptr<state::SharedApp> app,
                                                   QuicFeedSettings settings) {
    // The transport's handlers and this attempt must never run at the same time: the whole
    // attempt lives on one strand of whatever executor called us.
    auto strand = net::make_strand(co_await net::this_coro::executor);
    co_return co_await net::co_spawn(
        strand, attempt(std::move(quic_url), std::move(api_key), std::move(app), std::move(settings)),
        net::use_awaitable);
}

net::awaitable<void> quic_consumer_loop(std::string quic_url, std::string api_key,
                                        std::shared_ptr<state::SharedApp> app, QuicFeedSettings settings) {
    bound_retained_memory();
    net::steady_timer pause(co_await net::this_coro::executor);
    for (;;) {
        set_connected(*app, false);
        QuicError end = co_await quic_connect_and_consume(quic_url, api_key, app, settings);
        set_connected(*app, false);
        if (settings.on_end) settings.on_end(end);
        // The connection's buffers and streams are gone: give their pages back rather than
        // let each reconnect's snapshot land on a heap left more fragmented by the last one.
        return_freed_memory();

        pause.expires_after(settings.reconnect_pause);
        auto [ec] = co_await pause.async_wait(net::as_tuple(net::use_awaitable));
        if (ec) co_return;  // cancelled: the run time is going away
    }
}

void spawn_quic_feed(net::io_context& io, std::string quic_url, std::string api_key,
                     std::shared_ptr<state::SharedApp> app, QuicFeedSettings settings) {
    net::co_spawn(io,
                  quic_consumer_loop(std::move(quic_url), std::move(api_key), std::move(app),
                                     std::move(settings)),
                  [](std::exception_ptr error) {
                      // Only a poisoned lock (or memory exhaustion) gets here: both are fatal,
                      // so let them leave io_context::run() instead of vanishing.
                      if (error) std::rethrow_exception(error);
                  });
}

}  // namespace moverdeck::feed
