#include "moverdeck/term/color_query.hpp"

#include "moverdeck/term/terminal_io.hpp"

namespace moverdeck::term {

bool is_device_attributes(const TerminalReply& reply) {
    return reply.kind == TerminalReply::Kind::Csi && reply.body.size() >= 2 &&
           reply.body.front() == '?' && reply.body.back() == 'c';
}

Result<TerminalColors> query_terminal_colors(EventReader& events, int out_fd,
                                             std::span<const std::uint8_t> palette_entries,
                                             std::chrono::milliseconds wait,
                                             bool through_screen) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    if (auto w = write_all(out_fd, color_queries(palette_entries, through_screen)); !w) return w.error();
    auto replies = events.collect_replies(deadline, is_device_attributes);
    if (!replies) return replies.error();
    TerminalColors colors;
    for (const TerminalReply& reply : *replies) {
        if (is_device_attributes(reply)) break;
        // A reply that reports no colour (a title, a colour in a form not read) answers none
        // of these questions and is passed over; the colour it was for stays unknown.
        if (reply.kind == TerminalReply::Kind::Osc && !colors.read_reply(reply.body)) continue;
    }
    return colors;
}

}  // namespace moverdeck::term
