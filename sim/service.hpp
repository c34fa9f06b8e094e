#pragma once
// The scanner service without its transports: the feed every client gets (a snapshot, then
// updates, after-hours lists and pings, or a replayed file), the API key rule and the faults.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include "market.hpp"
#include "outlet.hpp"
#include "replay_script.hpp"

namespace moverdeck::sim {

struct FaultOptions {
    std::optional<std::chrono::milliseconds> drop_after;  // drop each connection this long after it opened
    std::uint64_t garbage_every = 0;                      // 0: never
    bool stall_after_handshake = false;                   // send nothing at all
};

// What a watching program is told (ServiceOptions::on_echo).
enum class EchoKind {
    Snapshot,  // a client was given the market as this snapshot text (whole, even when sent in parts)
    Update,    // this update text went out to every client (whole, even when sent in parts)
    Drop,      // the drop fault ended a connection (no text)
};

struct ServiceOptions {
    MarketOptions market;
    double updates_per_sec = 1000;                  // row changes, spread over the batches
    std::chrono::milliseconds batch_interval{100};
    std::chrono::milliseconds after_hours_interval{3000};
    std::chrono::milliseconds ping_interval{5000};
    std::optional<ReplayScript> replay;             // play this to every client instead
    std::optional<std::string> api_key;             // required from clients when set
    FaultOptions faults;
    // Called right after a batch carrying the stamp symbol went out: its ticker and price.
    std::function<void(std::string_view sym, double price)> on_stamp;
    // Told of every snapshot given, every update sent and every drop, in the order they happen,
    // so that a program watching a client's screen knows the service's state at each moment.
    std::function<void(EchoKind kind, std::string_view text)> on_echo;
};

class Service {
public:
    Service(boost::asio::io_context& io, ServiceOptions options);
    ~Service();
    Service(const Service&) = delete;
    Service& operator=(const Service&) = delete;

    // Starts the market clock (nothing to do for a replay).
    void start();
    // Stops every timer; clients keep their connections but get nothing more.
    void stop();

    // Whether a client presenting `key` (none: it sent no key) may have the feed.
    bool key_accepted(std::optional<std::string_view> key) const;

    // A client finished its handshake: give it the feed. The service keeps only a weak
    // reference; the transport owns the connection.
    void attach(const std::shared_ptr<Outlet>& outlet);

    std::size_t client_count() const;
    // Null in replay mode.
    const Market* market() const { return market_ ? &*market_ : nullptr; }

private:
    struct Client;

    void on_batch();
    void on_after_hours();
    void on_ping();
    void on_sweep();
    void broadcast(const Message& message);
    // An update to everyone; in parts to clients whose transport cannot carry it whole.
    void broadcast_rows(std::span<const ScannerRow> rows);
    bool deliver(Client& client, const Message& message);
    bool deliver_all(Client& client, const std::vector<Message>& messages);
    void play_replay(const std::shared_ptr<Client>& client);
    const std::vector<Message>& snapshot_messages(std::size_t max_bytes);
    void arm(boost::asio::steady_timer& timer, std::chrono::milliseconds after, void (Service::*tick)());

    boost::asio::io_context& io_;
    ServiceOptions options_;
    std::optional<Market> market_;
    std::vector<std::shared_ptr<Client>> clients_;
    boost::asio::steady_timer batch_timer_;
    boost::asio::steady_timer after_hours_timer_;
    boost::asio::steady_timer ping_timer_;
    boost::asio::steady_timer sweep_timer_;
    double pending_rows_ = 0;         // fractional rows carried to the next batch
    std::vector<Message> snapshot_;   // cached until the market next moves: whole...
    std::vector<Message> snapshot_parts_;  // ...and in parts of at most snapshot_parts_limit_
    std::size_t snapshot_parts_limit_ = 0;
    Message after_hours_;             // the latest list, for clients that join later
    std::uint64_t pings_ = 0;
    bool running_ = false;
};

}  // namespace moverdeck::sim
