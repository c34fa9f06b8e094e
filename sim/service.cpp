/*
 * Keeps the list of connected clients and feeds them: a new one gets a snapshot and the latest
 * after-hours list, then shares the batches, lists and pings the timers produce, or gets its own
 * replay of a script. Each tick re-arms its timer, encodes a message once and hands the same
 * shared text to every client through deliver(). A failed send only marks the client gone, since
 * callers may be looping over the list; the one-second sweep erases it. Nothing here locks, so all
 * calls and timers must run on one thread.
 */
#include "service.hpp"

#include <algorithm>

#include "messages.hpp"

namespace moverdeck::sim {

// Timer handlers hold the client by shared_ptr, so it can outlive its entry in clients_. The
// outlet is weak, so neither the list nor a waiting timer keeps a closed connection alive.
struct Service::Client {
    Client(boost::asio::io_context& io, const std::shared_ptr<Outlet>& o)
        : outlet(o), max_bytes(o->max_message_bytes()), drop_timer(io), replay_timer(io) {}
    std::weak_ptr<Outlet> outlet;
    std::size_t max_bytes;        // largest message its transport carries
    std::uint64_t sent = 0;       // feed messages, for the garbage rhythm
    std::uint64_t garbage = 0;    // garbage messages sent
    boost::asio::steady_timer drop_timer;
    boost::asio::steady_timer replay_timer;
    std::size_t replay_next = 0;  // index of the next replay step
    bool gone = false;
};

Service::Service(boost::asio::io_context& io, ServiceOptions options)
    : io_(io),
      options_(std::move(options)),
      batch_timer_(io),
      after_hours_timer_(io),
      ping_timer_(io),
      sweep_timer_(io) {
    if (!options_.replay) {
        market_.emplace(options_.market);
        // Zero seconds pass here; the list is made now so that a client joining before the first
        // after-hours tick still has one to receive.
        const auto rows = market_->after_hours(0);
        after_hours_ = std::make_shared<const std::string>(encode_after_hours(rows));
    }
}

Service::~Service() { stop(); }

void Service::arm(boost::asio::steady_timer& timer, std::chrono::milliseconds after,
                  void (Service::*tick)()) {
    timer.expires_after(after);
    timer.async_wait([this, tick](boost::system::error_code ec) {
        // Cancelling a timer can't recall a handler that is already queued as a success, so
        // running_ is checked too and no tick runs after stop().
        if (!ec && running_) (this->*tick)();
    });
}

void Service::start() {
    running_ = true;
    // The sweep is needed in replay mode as well; the market timers are not, as there is no
    // market.
    arm(sweep_timer_, std::chrono::seconds(1), &Service::on_sweep);
    if (!market_) return;
    arm(batch_timer_, options_.batch_interval, &Service::on_batch);
    arm(after_hours_timer_, options_.after_hours_interval, &Service::on_after_hours);
    arm(ping_timer_, options_.ping_interval, &Service::on_ping);
}

void Service::stop() {
    running_ = false;
    batch_timer_.cancel();
    after_hours_timer_.cancel();
    ping_timer_.cancel();
    sweep_timer_.cancel();
    for (auto& c : clients_) {
        c->drop_timer.cancel();
        c->replay_timer.cancel();
    }
}

bool Service::key_accepted(std::optional<std::string_view> key) const {
    // With no key configured everyone is accepted, whatever they send. Otherwise the match is
    // exact, and a client that sent no key is refused.
    return !options_.api_key || (key && *key == *options_.api_key);
}

std::size_t Service::client_count() const {
    return static_cast<std::size_t>(std::count_if(clients_.begin(), clients_.end(), [](const auto& c) {
        // The same test as the sweep's, so clients that died since the last sweep are not counted.
        return !c->gone && !c->outlet.expired();
    }));
}

bool Service::deliver(Client& client, const Message& message) {
    if (client.gone) return false;
    auto outlet = client.outlet.lock();
    bool ok = outlet != nullptr;
    // The garbage goes just before the message that completes the count: with garbage_every = 3 it
    // precedes feed messages 3, 6 and 9. The count is per client and includes replayed messages.
    if (ok && options_.faults.garbage_every > 0 && ++client.sent % options_.faults.garbage_every == 0)
        ok = outlet->send(std::make_shared<const std::string>(garbage_message(client.garbage++)));
    ok = ok && outlet->send(message);
    if (!ok) {
        client.gone = true;
        client.drop_timer.cancel();
        client.replay_timer.cancel();
    }
    return ok;
}

namespace {

std::vector<Message> to_messages(std::vector<std::string> texts) {
    std::vector<Message> out;
    out.reserve(texts.size());
    for (auto& t : texts) out.push_back(std::make_shared<const std::string>(std::move(t)));
    return out;
}

}  // namespace

// on_batch() empties only snapshot_, and rebuilding it here discards the old parts too, so parts
// never outlive the market state they came from. One set of parts is kept, and a client with
// another limit has it split again. The market must exist, so this is not for replay mode.
const std::vector<Message>& Service::snapshot_messages(std::size_t max_bytes) {
    if (snapshot_.empty()) {
        snapshot_parts_.clear();
        snapshot_.push_back(std::make_shared<const std::string>(encode_snapshot(market_->rows())));
    }
    if (snapshot_.front()->size() <= max_bytes) return snapshot_;
    if (snapshot_parts_.empty() || snapshot_parts_limit_ != max_bytes) {
        snapshot_parts_ = to_messages(encode_in_parts(market_->rows(), true, max_bytes));
        snapshot_parts_limit_ = max_bytes;
    }
    return snapshot_parts_;
}

bool Service::deliver_all(Client& client, const std::vector<Message>& messages) {
    for (const auto& m : messages)
        if (!deliver(client, m)) return false;
    return true;
}

void Service::attach(const std::shared_ptr<Outlet>& outlet) {
    // The client isn't even recorded, so it gets no later broadcasts and client_count() leaves it
    // out.
    if (options_.faults.stall_after_handshake) return;
    auto client = std::make_shared<Client>(io_, outlet);
    clients_.push_back(client);
    // Armed before anything is sent, so the time runs from the attach and the drop applies to
    // replays too.
    if (auto after = options_.faults.drop_after) {
        client->drop_timer.expires_after(*after);
        client->drop_timer.async_wait([this, client](boost::system::error_code ec) {
            if (ec || client->gone) return;
            client->gone = true;
            client->replay_timer.cancel();
            if (auto o = client->outlet.lock()) o->drop();
            if (options_.on_echo) options_.on_echo(EchoKind::Drop, {});
        });
    }
    if (options_.replay) {
        play_replay(client);
        return;
    }
    // A client lost part way through its snapshot is not reported as having been given one.
    if (!deliver_all(*client, snapshot_messages(client->max_bytes))) return;
    // snapshot_messages() keeps the whole text first, whatever parts this client needed.
    if (options_.on_echo) options_.on_echo(EchoKind::Snapshot, *snapshot_.front());
    deliver(*client, after_hours_);
}

void Service::play_replay(const std::shared_ptr<Client>& client) {
    const auto& script = *options_.replay;
    // Sends until a pause or the end. replay_next already points past the pause when the timer
    // calls back, so messages A, B, a 500 ms pause and C send A and B at once and C 500 ms later.
    while (client->replay_next < script.size() && !client->gone) {
        const auto& step = script[client->replay_next++];
        if (!step.pause) {
            deliver(*client, std::make_shared<const std::string>(step.message));
            continue;
        }
        client->replay_timer.expires_after(*step.pause);
        client->replay_timer.async_wait([this, client](boost::system::error_code ec) {
            if (!ec) play_replay(client);
        });
        return;
    }
}

void Service::broadcast(const Message& message) {
    for (auto& c : clients_) deliver(*c, message);
}

void Service::broadcast_rows(std::span<const ScannerRow> rows) {
    const auto whole = std::make_shared<const std::string>(encode_update(rows));
    std::vector<Message> parts;
    for (auto& c : clients_) {
        if (whole->size() <= c->max_bytes) {
            deliver(*c, whole);
            continue;
        }
        // Parts are made only once some client needs them, then reused for later clients while the
        // first part fits their limit.
        if (parts.empty() || parts.front()->size() > c->max_bytes)
            parts = to_messages(encode_in_parts(rows, false, c->max_bytes));
        deliver_all(*c, parts);
    }
    if (options_.on_echo) options_.on_echo(EchoKind::Update, *whole);
}

void Service::on_batch() {
    arm(batch_timer_, options_.batch_interval, &Service::on_batch);
    const double dt = std::chrono::duration<double>(options_.batch_interval).count();
    // The fraction is carried over so the average rate holds. At 25 updates a second and 100 ms
    // batches, 2.5 rows are due each time: the first batch sends 2 and keeps 0.5, the next reaches
    // 3.0 and sends 3.
    pending_rows_ += options_.updates_per_sec * dt;
    const auto count = static_cast<std::size_t>(pending_rows_);
    pending_rows_ -= static_cast<double>(count);
    const auto rows = market_->step(dt, count);
    // The market has moved, so the cached snapshot is stale even when no rows came back.
    snapshot_.clear();
    if (rows.empty()) return;
    broadcast_rows(rows);
    if (options_.on_stamp)
        if (auto price = market_->stamp_price()) options_.on_stamp(options_.market.stamp, *price);
}

void Service::on_after_hours() {
    arm(after_hours_timer_, options_.after_hours_interval, &Service::on_after_hours);
    const auto rows = market_->after_hours(std::chrono::duration<double>(options_.after_hours_interval).count());
    after_hours_ = std::make_shared<const std::string>(encode_after_hours(rows));
    broadcast(after_hours_);
}

void Service::on_ping() {
    arm(ping_timer_, options_.ping_interval, &Service::on_ping);
    broadcast(std::make_shared<const std::string>(encode_ping(++pings_)));
}

void Service::on_sweep() {
    arm(sweep_timer_, std::chrono::seconds(1), &Service::on_sweep);
    std::erase_if(clients_, [](const std::shared_ptr<Client>& c) {
        if (!c->gone && !c->outlet.expired()) return false;
        // A cancelled wait still runs its handler, with an error, and that releases the handler's
        // hold on the client.
        c->drop_timer.cancel();
        c->replay_timer.cancel();
        return true;
    });
}

}  // namespace moverdeck::sim
