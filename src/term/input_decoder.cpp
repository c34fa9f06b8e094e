#include "moverdeck/term/input_decoder.hpp"

#include <algorithm>
#include <optional>
#include <utility>

#include "utf8.hpp"

namespace moverdeck::term {
namespace {

constexpr std::string_view kPasteEnd = "\x1b[201~";
// A CSI longer than this is garbage: drop it rather than wait for ever.
constexpr std::size_t kMaxSequence = 64;
// Colour and attribute replies are a few dozen bytes; a longer string reply is still read to
// its end but not kept.
constexpr std::size_t kMaxReplyBody = 512;
// Replies nobody takes are dropped from the oldest.
constexpr std::size_t kMaxKeptReplies = 32;

KeyEvent key(NamedKey k, std::uint8_t mods = kModNone) { return {KeyCode::key(k), mods, KeyKind::Press}; }
KeyEvent chr(char32_t c, std::uint8_t mods = kModNone) { return {KeyCode::character(c), mods, KeyKind::Press}; }

// xterm's modifier parameter: 1 + (shift 1 | alt 2 | ctrl 4 | meta 8).
std::uint8_t modifiers_from_param(unsigned m) {
    if (m < 2) return kModNone;
    const unsigned bits = m - 1;
    std::uint8_t mods = kModNone;
    if (bits & 1) mods |= kShift;
    if (bits & 2) mods |= kAlt;
    if (bits & 4) mods |= kCtrl;
    if (bits & 8) mods |= kSuper;
    return mods;
}

// Parameters of a CSI: numbers separated by ';', each possibly with ':' sub-parameters.
struct Params {
    std::vector<std::vector<unsigned>> list;
    unsigned get(std::size_t i, unsigned def = 0, std::size_t sub = 0) const {
        if (i >= list.size() || sub >= list[i].size()) return def;
        return list[i][sub];
    }
};

std::optional<Params> parse_params(std::string_view p) {
    Params out;
    out.list.emplace_back();
    out.list.back().push_back(0);
    bool any_digit = false;
    for (char c : p) {
        if (c >= '0' && c <= '9') {
            unsigned& v = out.list.back().back();
            v = std::min(v * 10 + static_cast<unsigned>(c - '0'), 100000u);
            any_digit = true;
        } else if (c == ';') {
            out.list.emplace_back();
            out.list.back().push_back(0);
        } else if (c == ':') {
            out.list.back().push_back(0);
        } else {
            return std::nullopt;  // private markers are not ours to read
        }
    }
    if (!any_digit && out.list.size() == 1) out.list.clear();
    return out;
}

std::optional<MouseEvent> mouse_from(unsigned cb, unsigned x, unsigned y, bool release) {
    MouseEvent m;
    if (cb & 4) m.modifiers |= kShift;
    if (cb & 8) m.modifiers |= kAlt;
    if (cb & 16) m.modifiers |= kCtrl;
    const unsigned btn = cb & 3;
    const MouseButton buttons[] = {MouseButton::Left, MouseButton::Middle, MouseButton::Right,
                                   MouseButton::None};
    if (cb & 64) {
        const MouseKind wheel[] = {MouseKind::ScrollUp, MouseKind::ScrollDown, MouseKind::ScrollLeft,
                                   MouseKind::ScrollRight};
        m.kind = wheel[btn];
    } else if (cb & 32) {
        m.kind = btn == 3 ? MouseKind::Moved : MouseKind::Drag;
        m.button = buttons[btn];
    } else if (release || btn == 3) {
        m.kind = MouseKind::Up;
        m.button = buttons[btn];  // the old encodings do not say which button went up
    } else {
        m.kind = MouseKind::Down;
        m.button = buttons[btn];
    }
    m.column = static_cast<std::uint16_t>(std::min(x > 0 ? x - 1 : 0u, 65535u));
    m.row = static_cast<std::uint16_t>(std::min(y > 0 ? y - 1 : 0u, 65535u));
    return m;
}

std::optional<NamedKey> tilde_key(unsigned n, int& fkey) {
    switch (n) {
        case 1: case 7: return NamedKey::Home;
        case 2: return NamedKey::Insert;
        case 3: return NamedKey::Delete;
        case 4: case 8: return NamedKey::End;
        case 5: return NamedKey::PageUp;
        case 6: return NamedKey::PageDown;
        default: break;
    }
    // F1-F12 skip 16 and 22, a relic of the VT220 keyboard.
    static constexpr unsigned kF[] = {11, 12, 13, 14, 15, 17, 18, 19, 20, 21, 23, 24};
    for (int i = 0; i < 12; ++i)
        if (kF[i] == n) {
            fkey = i + 1;
            return NamedKey::F;
        }
    return std::nullopt;
}

std::optional<KeyEvent> letter_key(char final) {
    switch (final) {
        case 'A': return key(NamedKey::Up);
        case 'B': return key(NamedKey::Down);
        case 'C': return key(NamedKey::Right);
        case 'D': return key(NamedKey::Left);
        case 'H': return key(NamedKey::Home);
        case 'F': return key(NamedKey::End);
        case 'P': return KeyEvent{KeyCode::function(1)};
        case 'Q': return KeyEvent{KeyCode::function(2)};
        case 'R': return KeyEvent{KeyCode::function(3)};
        case 'S': return KeyEvent{KeyCode::function(4)};
        default: return std::nullopt;
    }
}

// A complete CSI: its parameter bytes and final byte.
std::optional<Event> csi_event(std::string_view params, char final, bool& paste_start) {
    if (params == "200" && final == '~') {
        paste_start = true;
        return std::nullopt;
    }
    if (params.empty() && final == 'I') return FocusGained{};
    if (params.empty() && final == 'O') return FocusLost{};
    if (params.empty() && final == 'Z') return key(NamedKey::BackTab, kShift);
    if (!params.empty() && params[0] == '<') {  // SGR mouse, 1006
        if (final != 'M' && final != 'm') return std::nullopt;
        const auto p = parse_params(params.substr(1));
        if (!p || p->list.size() != 3) return std::nullopt;
        return mouse_from(p->get(0), p->get(1), p->get(2), final == 'm');
    }
    const auto p = parse_params(params);
    if (!p) return std::nullopt;
    if (final == 'M') {  // urxvt mouse, 1015: button code still carries the +32 offset
        if (p->list.size() != 3 || p->get(0) < 32) return std::nullopt;
        return mouse_from(p->get(0) - 32, p->get(1), p->get(2), false);
    }
    if (auto k = letter_key(final)) {
        k->modifiers = modifiers_from_param(p->get(1));
        return *k;
    }
    if (final == '~') {
        int fkey = 0;
        const auto named = tilde_key(p->get(0), fkey);
        if (!named) return std::nullopt;
        KeyEvent k = *named == NamedKey::F ? KeyEvent{KeyCode::function(fkey)} : key(*named);
        k.modifiers = modifiers_from_param(p->get(1));
        return k;
    }
    if (final == 'u') {  // CSI code ; modifiers : kind u (keyboard enhancement)
        const unsigned code = p->get(0);
        KeyEvent k;
        switch (code) {
            case 9: k.code = KeyCode::key(NamedKey::Tab); break;
            case 13: k.code = KeyCode::key(NamedKey::Enter); break;
            case 27: k.code = KeyCode::key(NamedKey::Esc); break;
            case 127: k.code = KeyCode::key(NamedKey::Backspace); break;
            default:
                if (code < 0x20 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
                    return std::nullopt;
                k.code = KeyCode::character(code);
        }
        k.modifiers = modifiers_from_param(p->get(1, 1));
        const unsigned kind = p->get(1, 1, 1);
        k.kind = kind == 2 ? KeyKind::Repeat : kind == 3 ? KeyKind::Release : KeyKind::Press;
        return k;
    }
    return std::nullopt;
}

// A key from a single control byte.
KeyEvent control_key(unsigned char b) {
    switch (b) {
        case 0x0D: return key(NamedKey::Enter);
        case 0x09: return key(NamedKey::Tab);
        case 0x08: case 0x7F: return key(NamedKey::Backspace);
        case 0x00: return chr(U' ', kCtrl);
        default: break;
    }
    if (b <= 0x1A) return chr(static_cast<char32_t>('a' + b - 1), kCtrl);
    return chr(static_cast<char32_t>('4' + (b - 0x1C)), kCtrl);  // 0x1C-0x1F: Ctrl+4..7
}

// Result of decoding from the front of the pending bytes.
struct Decoded {
    std::size_t used = 0;  // 0: need more bytes
    std::optional<Event> event;
    bool overlong = false;  // a CSI too long to keep: the rest of it is dropped as it comes
};

// What an escape sequence starts or answers besides an event.
struct EscapeOutcome {
    bool paste_start = false;
    std::optional<TerminalReply> reply;
    std::optional<TerminalReply::Kind> string_start;  // an OSC, DCS or APC begins
};

// The introducers of the string sequences terminals answer with. SOS and PM are left out:
// no terminal answers with them, and ESC X and ESC ^ are what Alt with X and ^ send.
std::optional<TerminalReply::Kind> string_kind(char second) {
    switch (second) {
        case ']': return TerminalReply::Kind::Osc;
        case 'P': return TerminalReply::Kind::Dcs;
        case '_': return TerminalReply::Kind::Apc;
        default: return std::nullopt;
    }
}

// Device attributes, mode and version reports carry a private marker no key sequence uses
// ('<' is the SGR mouse).
bool is_csi_reply(std::string_view params) {
    return !params.empty() && (params[0] == '?' || params[0] == '>' || params[0] == '=');
}

// The bytes of a CSI: parameters and intermediates, then one final byte.
bool csi_middle(char c) { return c >= 0x20 && c <= 0x3F; }
bool csi_final(char c) { return c >= 0x40 && c <= 0x7E; }

Decoded decode_plain(std::string_view s, bool final) {
    const auto b = static_cast<unsigned char>(s[0]);
    if (b < 0x20 || b == 0x7F) return {1, control_key(b)};
    const auto step = detail::decode_utf8(s);
    switch (step.status) {
        case detail::Utf8Step::Status::Ok:
            if (step.ch >= 0x80 && step.ch < 0xA0) return {step.size, std::nullopt};  // C1
            return {step.size, chr(step.ch)};
        case detail::Utf8Step::Status::Incomplete:
            return {final ? s.size() : 0, std::nullopt};
        case detail::Utf8Step::Status::Invalid:
            break;
    }
    return {1, std::nullopt};
}

// ESC followed by a key is what a terminal sends for Alt with that key, and also what arrives
// when Esc and the next key share one read (a fast typist over SSH, a multiplexer). Nothing
// here is bound to Alt, and a lost Esc changes what the next key does, so ESC that does not
// start a sequence is the Esc key and the bytes after it are decoded anew. Alt stays where
// only Alt produces it: the modifier parameter of a CSI key.
Decoded lone_esc() { return {1, key(NamedKey::Esc)}; }

// How far the body of a string sequence has come: its terminator (BEL or ESC \) is there, a
// byte no reply holds came first, it ends in an ESC that may begin ST, or none of these yet.
enum class StringBody { Terminated, Broken, EndsInEsc, Open };

StringBody string_body(std::string_view body) {
    for (std::size_t i = 0; i < body.size(); ++i) {
        const auto c = static_cast<unsigned char>(body[i]);
        if (c == 0x07) return StringBody::Terminated;
        if (c == 0x1b) {
            if (i + 1 == body.size()) return i > 0 ? StringBody::EndsInEsc : StringBody::Broken;
            return body[i + 1] == '\\' ? StringBody::Terminated : StringBody::Broken;
        }
        if (c < 0x20 || c == 0x7f) return StringBody::Broken;
    }
    return StringBody::Open;
}

// `awaiting`: the terminal owes an answer, so what could begin it waits for the rest however
// long the pause.
Decoded decode_escape(std::string_view s, bool final, bool awaiting, EscapeOutcome& outcome) {
    // What a pause ends is the Esc key, unless it may be the start of the answer awaited.
    const auto cut_short = [&] { return final && !awaiting ? lone_esc() : Decoded{}; };
    if (s.size() == 1) return cut_short();
    const char second = s[1];
    if (const auto kind = string_kind(second)) {
        // Unless an answer is owed, this is as likely Esc typed just before "P", "]" or "_"
        // (or passed on with it by a multiplexer). A terminal writes a late reply in one go,
        // so it is a reply only if its terminator follows within the Esc wait. A reply cut by
        // a pause between the two bytes of ST is one too: its backslash must not become a key.
        if (!awaiting) {
            switch (string_body(s.substr(2))) {
                case StringBody::Terminated: break;
                case StringBody::Broken: return lone_esc();
                case StringBody::EndsInEsc:
                    if (!final) return Decoded{};
                    break;
                case StringBody::Open: return final ? lone_esc() : Decoded{};
            }
        }
        outcome.string_start = *kind;
        return {2, std::nullopt};
    }
    if (second == 'O') {
        if (s.size() < 3) return final ? lone_esc() : Decoded{};
        if (auto k = letter_key(s[2])) return {3, *k};
        return lone_esc();
    }
    if (second != '[') return lone_esc();
    if (s.size() == 2) return cut_short();
    if (s[2] == 'M') {  // X10 mouse: three raw bytes, each offset by 32
        if (s.size() < 6) return {final ? s.size() : 0, std::nullopt};
        const auto v = [&](int i) { return static_cast<unsigned>(static_cast<unsigned char>(s[i])); };
        if (v(3) < 32) return {6, std::nullopt};
        return {6, mouse_from(v(3) - 32, v(4) >= 32 ? v(4) - 32 : 0, v(5) >= 32 ? v(5) - 32 : 0, false)};
    }
    std::size_t i = 2;
    while (i < s.size()) {
        // Judged on its first kMaxSequence bytes, wherever the reads cut it: without a
        // final byte by then it is garbage, dropped up to its final byte.
        if (i >= kMaxSequence) return {i, std::nullopt, true};
        const char c = s[i];
        if (csi_final(c)) {
            const std::string_view params = s.substr(2, i - 2);
            if (is_csi_reply(params)) {
                outcome.reply = TerminalReply{TerminalReply::Kind::Csi, std::string(s.substr(2, i - 1))};
                return {i + 1, std::nullopt};
            }
            auto ev = csi_event(params, c, outcome.paste_start);
            return {i + 1, ev};
        }
        // A byte that cannot be inside a CSI ends it as garbage; that byte is decoded anew.
        if (!csi_middle(c)) return {i, std::nullopt};
        ++i;
    }
    // A reply cut by a pause is still a reply: its rest follows, and must not become keys.
    if (final && !is_csi_reply(s.substr(2))) return {s.size(), std::nullopt};
    return {0, std::nullopt};
}

// The front of an answer cut by a pause: ESC [ and a private marker.
bool is_csi_reply_start(std::string_view s) {
    return s.size() > 2 && s[0] == '\x1b' && s[1] == '[' && is_csi_reply(s.substr(2));
}

}  // namespace

std::vector<Event> InputDecoder::feed(std::string_view bytes) {
    buf_.append(bytes);
    std::vector<Event> out;
    decode_buffered(out, false);
    return out;
}

void InputDecoder::decode_buffered(std::vector<Event>& out, bool final) {
    std::size_t pos = 0;
    while (pos < buf_.size()) {
        const std::size_t used = decode_at(std::string_view(buf_).substr(pos), out, final);
        if (used == 0) break;
        pos += used;
    }
    buf_.erase(0, pos);
    track_open_reply(pos > 0);
}

std::vector<Event> InputDecoder::flush() {
    std::vector<Event> out;
    // At a pause only what may be a reply (or the start of one awaited) stays buffered.
    decode_buffered(out, true);
    in_garbage_ = false;
    if (in_paste_) {
        out.push_back(PasteEvent{std::exchange(paste_, {})});
        in_paste_ = false;
    }
    return out;
}

bool InputDecoder::pending() const {
    if (in_garbage_) return true;
    if (buf_.empty()) return false;
    if (in_paste_) return true;
    // What a pause leaves as it is: the ESC that may begin a string reply's terminator, the
    // front of a CSI reply, and whatever may begin the answer awaited.
    if (in_string_ && buf_ == "\x1b") return false;
    if (is_csi_reply_start(buf_)) return false;
    if (awaiting_ && (buf_ == "\x1b" || buf_ == "\x1b[")) return false;
    return true;
}

std::uint64_t InputDecoder::open_reply() const {
    return in_string_ || csi_reply_open_ ? reply_number_ : 0;
}

std::vector<Event> InputDecoder::drop_open_reply() {
    if (in_string_) {
        // An ESC held back as the start of its terminator is decoded anew by the flush.
        string_ = {};
        in_string_ = false;
        string_too_long_ = false;
    } else if (csi_reply_open_) {
        buf_.clear();
    }
    csi_reply_open_ = false;
    return flush();
}

void InputDecoder::track_open_reply(bool front_used) {
    // A CSI reply kept over reads sits at the front: bytes used from there ended it.
    if (front_used) csi_reply_open_ = false;
    const bool open = !in_string_ && is_csi_reply_start(buf_);
    if (open && !csi_reply_open_) ++reply_number_;
    csi_reply_open_ = open;
}

std::size_t InputDecoder::decode_at(std::string_view s, std::vector<Event>& out, bool final) {
    if (in_paste_) {
        const auto end = s.find(kPasteEnd);
        if (end != std::string_view::npos) {
            paste_.append(s.substr(0, end));
            out.push_back(PasteEvent{std::exchange(paste_, {})});
            in_paste_ = false;
            return end + kPasteEnd.size();
        }
        // Keep back a tail that may be the start of the end marker.
        std::size_t keep = 0;
        if (!final)
            for (std::size_t k = std::min(s.size(), kPasteEnd.size() - 1); k > 0; --k)
                if (kPasteEnd.substr(0, k) == s.substr(s.size() - k)) {
                    keep = k;
                    break;
                }
        paste_.append(s.substr(0, s.size() - keep));
        return s.size() - keep;
    }
    if (in_string_) {
        const std::size_t used = decode_string(s);
        if (in_string_ || used > 0) return used;
        // Ended at once by a byte no reply holds: that byte is decoded anew, below.
    }
    if (in_garbage_) {
        std::size_t i = 0;
        while (i < s.size() && csi_middle(s[i])) ++i;
        if (i == s.size()) return i;
        in_garbage_ = false;
        if (csi_final(s[i])) return i + 1;
        if (i > 0) return i;
        // Not part of a CSI: decoded anew, below.
    }
    EscapeOutcome outcome;
    const Decoded d = s[0] == '\x1b' ? decode_escape(s, final, awaiting_, outcome) : decode_plain(s, final);
    if (d.used == 0) return 0;
    if (d.overlong) in_garbage_ = true;
    if (outcome.reply) add_reply(std::move(*outcome.reply));
    if (outcome.string_start) {
        ++reply_number_;
        in_string_ = true;
        string_too_long_ = false;
        string_ = TerminalReply{*outcome.string_start, {}};
    }
    if (outcome.paste_start) {
        in_paste_ = true;
        paste_.clear();
    }
    if (d.event) {
        // An empty key from an unknown SS3 sequence is no key.
        const auto* k = std::get_if<KeyEvent>(&*d.event);
        if (!k || !(k->code == KeyCode{})) out.push_back(*d.event);
    }
    return d.used;
}

std::size_t InputDecoder::decode_string(std::string_view s) {
    const auto end_string = [this](bool keep) {
        if (keep && !string_too_long_) add_reply(std::move(string_));
        string_ = {};
        in_string_ = false;
        string_too_long_ = false;
    };
    for (std::size_t i = 0; i < s.size(); ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c == 0x07) {  // BEL: the terminator older terminals use
            end_string(true);
            return i + 1;
        }
        if (c == 0x1b) {
            // ST's first half, or the Esc key: the next byte tells, however late it comes
            // (a reply cut in two right here is common enough). A string that never ends is
            // dropped by whoever keeps the clock, and then this ESC is the Esc key.
            if (i + 1 == s.size()) return i;
            const bool st = s[i + 1] == '\\';
            end_string(st);
            return st ? i + 2 : i;  // otherwise the ESC starts something of its own
        }
        // No reply holds control bytes: this one was typed (after an Alt with "]" that looked
        // like an OSC), so the string is dropped and the byte decoded anew.
        if (c < 0x20 || c == 0x7f) {
            end_string(false);
            return i;
        }
        if (string_.body.size() < kMaxReplyBody) string_.body.push_back(static_cast<char>(c));
        else string_too_long_ = true;
    }
    return s.size();
}

void InputDecoder::add_reply(TerminalReply reply) {
    if (replies_.size() >= kMaxKeptReplies) replies_.erase(replies_.begin());
    replies_.push_back(std::move(reply));
}

}  // namespace moverdeck::term
