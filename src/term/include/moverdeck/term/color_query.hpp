#pragma once
// Asking a terminal for its colours at the start of a session.
#include <chrono>
#include <cstdint>
#include <span>

#include "moverdeck/term/error.hpp"
#include "moverdeck/term/event_reader.hpp"
#include "moverdeck/term/terminal_colors.hpp"

namespace moverdeck::term {

// Writes the colour questions to `out_fd` (raw mode on) and reads the answers through
// `events` until the device attributes reply ends them, or `wait` has passed: a terminal a
// round trip away may be slow, one that ignores the questions never answers. Colours that
// came after the attributes reply, or not at all, stay unknown. Keys typed meanwhile stay
// queued in `events`. `through_screen`: asked through GNU screen's pass-through (see
// color_queries).
Result<TerminalColors> query_terminal_colors(EventReader& events, int out_fd,
                                             std::span<const std::uint8_t> palette_entries,
                                             std::chrono::milliseconds wait,
                                             bool through_screen = false);

// The primary device attributes reply (CSI ? ... c).
bool is_device_attributes(const TerminalReply& reply);

}  // namespace moverdeck::term
