#include <simdjson.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "moverdeck/state/messages.hpp"
#include "oversized_numbers.hpp"
#include "prepared_message.hpp"
#include "text_storage.hpp"

namespace moverdeck::state {

namespace {

using simdjson::dom::element;
using simdjson::dom::element_type;

constexpr int MAX_LEVELS = 127;       // deepest nesting of arrays and objects a message may have
constexpr int MESSAGE_MEMBER_LEVEL = 2;
constexpr int ROW_MEMBER_LEVEL = 4;   // message object 1, symbols array 2, row 3

simdjson::dom::parser make_parser() {
    simdjson::dom::parser p;
    // A failed allocation is retried (with the same depth limit) by the first parse.
    [[maybe_unused]] auto error = p.allocate(1 << 16, MAX_LEVELS + 1);
    return p;
}

simdjson::dom::parser& thread_parser() {
    // One parser per feed thread keeps its buffers between messages. Its depth limit counts
    // scalars as a level, so 128 admits every 127-level text; nesting_ok catches the one
    // 128-level shape it lets through (an empty innermost container).
    thread_local simdjson::dom::parser parser = make_parser();
    return parser;
}

// A text with numbers the parser cannot hold, rewritten (see rewrite_oversized_numbers).
std::string& thread_rewritten_text() {
    thread_local std::string rewritten;
    return rewritten;
}

// The caller has checked the element's type. These return copies: a range-for straight over
// the value of a temporary simdjson_result would iterate a dangling object.
simdjson::dom::array array_of(element v) {
    simdjson::dom::array a;
    [[maybe_unused]] auto error = v.get_array().get(a);
    return a;
}

simdjson::dom::object object_of(element v) {
    simdjson::dom::object o;
    [[maybe_unused]] auto error = v.get_object().get(o);
    return o;
}

// `level` is the nesting level of `value` itself (the message is level 1).
bool nesting_ok(element value, int level) {
    switch (value.type()) {
    case element_type::ARRAY:
        if (level > MAX_LEVELS) return false;
        for (element child : array_of(value)) {
            if (!nesting_ok(child, level + 1)) return false;
        }
        return true;
    case element_type::OBJECT:
        if (level > MAX_LEVELS) return false;
        for (auto member : object_of(value)) {
            if (!nesting_ok(member.value, level + 1)) return false;
        }
        return true;
    default:
        return true;
    }
}

// --- value readers: false means the value has the wrong JSON kind or is out of range --------

bool read_text(element v, std::string& out) {
    std::string_view s;
    if (v.get_string().get(s) != simdjson::SUCCESS) return false;
    store_text(out, s);
    return true;
}

// A text or null, left where the parser keeps it.
bool read_view(element v, std::optional<std::string_view>& out) {
    if (v.is_null()) {
        out.reset();
        return true;
    }
    std::string_view s;
    if (v.get_string().get(s) != simdjson::SUCCESS) return false;
    out = s;
    return true;
}

bool read_text(element v, std::optional<std::string>& out) {
    std::optional<std::string_view> text;
    if (!read_view(v, text)) return false;
    store_text(out, text);
    return true;
}

// As above, and tells whether the text is the one the reused row held already (then nothing is
// written, and what was derived from the text still holds).
bool read_text(element v, std::optional<std::string>& out, bool& unchanged) {
    if (v.is_null()) {
        unchanged = !out;
        out.reset();
        return true;
    }
    std::string_view s;
    if (v.get_string().get(s) != simdjson::SUCCESS) return false;
    unchanged = out && *out == s;
    if (unchanged) return true;
    if (!out) out.emplace();
    store_text(*out, s);
    return true;
}

// Any JSON number; the parser already refused numbers a double cannot hold.
bool read_number(element v, double& out) { return v.get_double().get(out) == simdjson::SUCCESS; }

bool read_number(element v, std::optional<double>& out) {
    if (v.is_null()) {
        out.reset();
        return true;
    }
    double d = 0;
    if (!read_number(v, d)) return false;
    out = d;
    return true;
}

// Integers only: the parser types a literal with a fraction or exponent DOUBLE, which
// get_int64 refuses, and one above INT64_MAX UINT64, which it refuses as out of range.
bool read_integer(element v, std::int64_t& out) { return v.get_int64().get(out) == simdjson::SUCCESS; }

bool read_integer(element v, std::optional<std::int64_t>& out) {
    if (v.is_null()) {
        out.reset();
        return true;
    }
    std::int64_t i = 0;
    if (!read_integer(v, i)) return false;
    out = i;
    return true;
}

bool read_integer(element v, std::uint32_t& out) {
    std::uint64_t u = 0;
    if (v.get_uint64().get(u) != simdjson::SUCCESS || u > std::numeric_limits<std::uint32_t>::max()) {
        return false;
    }
    out = static_cast<std::uint32_t>(u);
    return true;
}

// Member names are at most six bytes: comparing against a literal of known length compiles
// to a couple of loads, where a call to memcmp per member showed in the profile.
template <std::size_t N>
bool is_name(std::string_view key, const char (&name)[N]) {
    return key.size() == N - 1 && std::memcmp(key.data(), name, N - 1) == 0;
}

bool same_name(std::string_view key, std::string_view name) {
    if (key.size() != name.size()) return false;
    for (std::size_t i = 0; i < key.size(); ++i) {
        if (key[i] != name[i]) return false;
    }
    return true;
}

// --- rows ------------------------------------------------------------------------------------

// Each row kind lists its members in wire (and positional) order.
struct SymbolRowFields {
    using Row = SymbolRow;
    enum Field { sym, name, last, chg, vol, rvol, float_, gap, hod, hodc, dvol, mcap, sector, tc, vpm, count };
    static constexpr std::uint32_t REQUIRED = 1u << sym | 1u << last | 1u << vol | 1u << hod | 1u << hodc |
                                              1u << dvol | 1u << tc | 1u << vpm;

    // Whether `key` names `field` (the member the service sends next).
    static bool is_field(std::string_view key, int field) {
        switch (field) {
        case sym: return is_name(key, "sym");
        case name: return is_name(key, "name");
        case last: return is_name(key, "last");
        case chg: return is_name(key, "chg");
        case vol: return is_name(key, "vol");
        case rvol: return is_name(key, "rvol");
        case float_: return is_name(key, "float");
        case gap: return is_name(key, "gap");
        case hod: return is_name(key, "hod");
        case hodc: return is_name(key, "hodc");
        case dvol: return is_name(key, "dvol");
        case mcap: return is_name(key, "mcap");
        case sector: return is_name(key, "sector");
        case tc: return is_name(key, "tc");
        case vpm: return is_name(key, "vpm");
        }
        return false;
    }

    static int field_of(std::string_view key) {
        switch (key.size()) {
        case 2:
            if (key == "tc") return tc;
            break;
        case 3:
            if (key == "sym") return sym;
            if (key == "chg") return chg;
            if (key == "vol") return vol;
            if (key == "gap") return gap;
            if (key == "hod") return hod;
            if (key == "vpm") return vpm;
            break;
        case 4:
            if (key == "name") return name;
            if (key == "last") return last;
            if (key == "rvol") return rvol;
            if (key == "hodc") return hodc;
            if (key == "dvol") return dvol;
            if (key == "mcap") return mcap;
            break;
        case 5:
            if (key == "float") return float_;
            break;
        case 6:
            if (key == "sector") return sector;
            break;
        }
        return -1;
    }

    // Whether the texts the keys derive from are those the reused row held already. A service
    // that sends its snapshot in the same order every time then costs no upper-casing.
    struct State {
        bool name_unchanged = false;
        bool sector_unchanged = false;
    };

    // A text the keys derive from. Once it changed, the keys are marked stale at once: a row
    // whose reading fails later on is reused by the next message, which must not trust them.
    static bool read_key_text(element v, Row& row, std::optional<std::string>& text, bool& unchanged) {
        if (!read_text(v, text, unchanged)) return false;
        if (!unchanged) row.keys.ready = false;
        return true;
    }

    // Called once every field is read.
    static void finish(Row& row, const State& state) {
        derive_row_keys(row, row.keys.ready && state.name_unchanged, row.keys.ready && state.sector_unchanged);
    }

    static void reset_absent(Row& row, std::uint32_t seen, State& state) {
        auto absent = [seen](Field f) { return (seen & 1u << f) == 0; };
        if (absent(name)) {
            state.name_unchanged = !row.name;
            if (!state.name_unchanged) row.keys.ready = false;
            row.name.reset();
        }
        if (absent(sector)) {
            state.sector_unchanged = !row.sector;
            if (!state.sector_unchanged) row.keys.ready = false;
            row.sector.reset();
        }
        reset_absent_figures(row, seen);
    }

    static void reset_absent_figures(Row& row, std::uint32_t seen) {
        auto absent = [seen](Field f) { return (seen & 1u << f) == 0; };
        if (absent(chg)) row.chg.reset();
        if (absent(rvol)) row.rvol.reset();
        if (absent(float_)) row.float_.reset();
        if (absent(gap)) row.gap.reset();
        if (absent(mcap)) row.mcap.reset();
    }

    static bool read(Row& row, int field, element v, State& state) {
        switch (field) {
        case name: return read_key_text(v, row, row.name, state.name_unchanged);
        case sector: return read_key_text(v, row, row.sector, state.sector_unchanged);
        default: return read_figure(row, field, v);
        }
    }

    // Every member but the name and the sector.
    static bool read_figure(Row& row, int field, element v) {
        switch (field) {
        case sym: return read_text(v, row.sym);
        case last: return read_number(v, row.last);
        case chg: return read_number(v, row.chg);
        case vol: return read_integer(v, row.vol);
        case rvol: return read_number(v, row.rvol);
        case float_: return read_integer(v, row.float_);
        case gap: return read_number(v, row.gap);
        case hod: return read_number(v, row.hod);
        case hodc: return read_integer(v, row.hodc);
        case dvol: return read_number(v, row.dvol);
        case mcap: return read_number(v, row.mcap);
        case tc: return read_integer(v, row.tc);
        case vpm: return read_integer(v, row.vpm);
        }
        return false;
    }
};

// An update's rows leave their name and sector as read: applying compares them with the
// symbol's row, which nearly always holds them already (see PendingTexts). The row's own
// texts and keys are left as they were, for applying to set.
struct UpdateRowFields : SymbolRowFields {
    struct State {
        PendingTexts texts;
    };

    static void finish(Row&, const State&) {}

    // Absent texts are left without a value in the state.
    static void reset_absent(Row& row, std::uint32_t seen, State&) { reset_absent_figures(row, seen); }

    static bool read(Row& row, int field, element v, State& state) {
        switch (field) {
        case name: return read_view(v, state.texts.name);
        case sector: return read_view(v, state.texts.sector);
        default: return read_figure(row, field, v);
        }
    }
};

struct AhRowFields {
    using Row = AhRow;
    enum Field { sym, name, last, prev, chg, vol, dvol, count };
    static constexpr std::string_view NAMES[count] = {"sym", "name", "last", "prev", "chg", "vol", "dvol"};
    static constexpr std::uint32_t REQUIRED =
        1u << sym | 1u << last | 1u << prev | 1u << chg | 1u << vol | 1u << dvol;

    static bool is_field(std::string_view key, int field) { return same_name(key, NAMES[field]); }

    static int field_of(std::string_view key) {
        for (int field = 0; field < count; ++field) {
            if (key == NAMES[field]) return field;
        }
        return -1;
    }

    struct State {};

    static void finish(Row&, const State&) {}  // after-hours lists are short: searched from their texts

    static void reset_absent(Row& row, std::uint32_t seen, State&) {
        if ((seen & 1u << name) == 0) row.name.reset();
    }

    static bool read(Row& row, int field, element v, State&) {
        switch (field) {
        case sym: return read_text(v, row.sym);
        case name: return read_text(v, row.name);
        case last: return read_number(v, row.last);
        case prev: return read_number(v, row.prev);
        case chg: return read_number(v, row.chg);
        case vol: return read_integer(v, row.vol);
        case dvol: return read_number(v, row.dvol);
        }
        return false;
    }
};

// Reads one row (object or positional array) into `row`, overwriting every field, so rows
// of an earlier message can be reused without reallocating their strings.
template <typename Fields>
bool read_row(element value, typename Fields::Row& row, typename Fields::State& state) {
    if (value.type() == element_type::OBJECT) {
        std::uint32_t seen = 0;
        int expected = 0;  // the service sends members in record order: try the next name first
        for (auto member : object_of(value)) {
            const int field = (expected < Fields::count && Fields::is_field(member.key, expected))
                                  ? expected
                                  : Fields::field_of(member.key);
            if (field < 0) {
                if (!nesting_ok(member.value, ROW_MEMBER_LEVEL)) return false;
                continue;
            }
            const std::uint32_t bit = 1u << field;
            if ((seen & bit) != 0) return false;
            seen |= bit;
            if (!Fields::read(row, field, member.value, state)) return false;
            expected = field + 1;
        }
        if ((seen & Fields::REQUIRED) != Fields::REQUIRED) return false;
        Fields::reset_absent(row, seen, state);
        Fields::finish(row, state);
        return true;
    }
    if (value.type() == element_type::ARRAY) {
        auto array = array_of(value);
        if (array.size() != static_cast<std::size_t>(Fields::count)) return false;
        int field = 0;
        for (element item : array) {
            if (!Fields::read(row, field++, item, state)) return false;
        }
        Fields::finish(row, state);
        return true;
    }
    return false;
}

template <typename Fields>
bool read_rows(element value, std::vector<typename Fields::Row>& rows) {
    simdjson::dom::array array;
    if (value.get_array().get(array) != simdjson::SUCCESS) return false;
    std::size_t used = 0;
    for (element item : array) {
        typename Fields::Row& row = used < rows.size() ? rows[used] : rows.emplace_back();
        ++used;
        typename Fields::State state;
        if (!read_row<Fields>(item, row, state)) return false;
    }
    rows.resize(used);
    return true;
}

bool read_update(element value, PreparedMessage& out) {
    simdjson::dom::array array;
    if (value.get_array().get(array) != simdjson::SUCCESS) return false;
    std::vector<SymbolRow>& rows = out.update;
    std::vector<PendingTexts>& texts = out.update_texts;
    texts.clear();
    std::size_t used = 0;
    for (element item : array) {
        SymbolRow& row = used < rows.size() ? rows[used] : rows.emplace_back();
        ++used;
        UpdateRowFields::State state;
        if (!read_row<UpdateRowFields>(item, row, state)) return false;
        texts.push_back(state.texts);
    }
    rows.resize(used);
    return true;
}

// A snapshot's rows are read straight into the entries of its map, reusing the storage of a
// map it replaced earlier; the map's index is built once every row is read.
bool read_snapshot(element value, PreparedMessage& out) {
    simdjson::dom::array array;
    if (value.get_array().get(array) != simdjson::SUCCESS) return false;
    SymbolMap::Entries& entries = out.snapshot_storage();
    // Exactly the rows sent: growing by doubling would leave up to twice the map's memory
    // resident after the first snapshot.
    entries.reserve(array.size());
    std::vector<std::uint64_t>& hashes = out.snapshot_hashes();
    hashes.clear();
    hashes.reserve(array.size());
    std::size_t used = 0;
    for (element item : array) {
        // The texts of the row being reused are compared with the new ones: their heap
        // buffers, scattered and cold, are asked for a few rows ahead.
        constexpr std::size_t kAhead = 4;
        if (used + kAhead < entries.size()) {
            const SymbolRow& later = entries[used + kAhead].second;
            if (later.name) __builtin_prefetch(later.name->data());
            if (later.sector) __builtin_prefetch(later.sector->data());
        }
        auto& entry = used < entries.size() ? entries[used] : entries.emplace_back();
        ++used;
        SymbolRowFields::State state;
        if (!read_row<SymbolRowFields>(item, entry.second, state)) return false;
        store_text(entry.first, entry.second.sym);
        hashes.push_back(SymbolMap::hash_of(entry.first));
    }
    entries.resize(used);
    out.snapshot.assign(std::move(entries), hashes);
    return true;
}

std::optional<MessageKind> kind_of(element value) {
    std::string_view type;
    if (value.get_string().get(type) != simdjson::SUCCESS) return std::nullopt;
    if (type == "update") return MessageKind::Update;
    if (type == "snapshot") return MessageKind::Snapshot;
    if (type == "afterhours") return MessageKind::AfterHoursGainers;
    if (type == "ping") return MessageKind::Ping;
    return std::nullopt;
}

void set_ping(WsMessage& out) {
    out.kind = MessageKind::Ping;
    out.symbols.clear();
    out.ah_rows.clear();
}

void set_ping(PreparedMessage& out) { out.start(MessageKind::Ping); }

bool read_payload(MessageKind kind, element symbols, PreparedMessage& out) {
    out.start(kind);
    switch (kind) {
    case MessageKind::Snapshot: return read_snapshot(symbols, out);
    case MessageKind::Update: return read_update(symbols, out);
    case MessageKind::AfterHoursGainers: return read_rows<AhRowFields>(symbols, out.ah_rows);
    case MessageKind::Ping: break;
    }
    return false;
}

bool read_payload(MessageKind kind, element symbols, WsMessage& out) {
    out.kind = kind;
    if (kind == MessageKind::AfterHoursGainers) {
        out.symbols.clear();
        return read_rows<AhRowFields>(symbols, out.ah_rows);
    }
    out.ah_rows.clear();
    return read_rows<SymbolRowFields>(symbols, out.symbols);
}

template <typename Out>
bool read_object_message(simdjson::dom::object message, Out& out) {
    std::optional<element> type;
    std::optional<element> symbols;
    bool symbols_twice = false;
    for (auto member : message) {
        if (member.key == "type") {
            if (type) return false;
            type = member.value;
        } else if (member.key == "symbols") {
            if (symbols) {
                // Only a ping may repeat it (a ping ignores it), but even then its value must
                // respect the nesting limit.
                symbols_twice = true;
                if (!nesting_ok(member.value, MESSAGE_MEMBER_LEVEL)) return false;
            } else {
                symbols = member.value;
            }
        } else if (!nesting_ok(member.value, MESSAGE_MEMBER_LEVEL)) {
            return false;
        }
    }
    if (!type) return false;
    const std::optional<MessageKind> kind = kind_of(*type);
    if (!kind) return false;
    if (*kind == MessageKind::Ping) {
        set_ping(out);
        return !symbols || nesting_ok(*symbols, MESSAGE_MEMBER_LEVEL);
    }
    if (!symbols || symbols_twice) return false;
    return read_payload(*kind, *symbols, out);
}

template <typename Out>
bool read_array_message(simdjson::dom::array message, Out& out) {
    const std::size_t size = message.size();
    if (size == 0) return false;
    auto it = message.begin();
    const std::optional<MessageKind> kind = kind_of(*it);
    if (!kind) return false;
    if (*kind == MessageKind::Ping) {
        set_ping(out);
        return size == 1;
    }
    if (size != 2) return false;
    ++it;
    return read_payload(*kind, *it, out);
}

// Whether the parser refused a number it cannot hold. simdjson 3.0 says NUMBER_ERROR for an
// integer outside 64 bits too; later releases say BIGINT_ERROR for that one.
template <typename Error>
bool is_number_error(Error error) {
    if constexpr (requires { Error::BIGINT_ERROR; }) {
        if (error == Error::BIGINT_ERROR) return true;
    }
    return error == Error::NUMBER_ERROR;
}

static_assert(kTextPadding >= simdjson::SIMDJSON_PADDING, "a padded text must have the room the parser reads past its end");

// `padded`: the text's buffer may be read kTextPadding bytes past its end, so the parser
// reads the text where it lies; otherwise it copies it into a padded buffer of its own.
template <typename Out>
bool read_message(std::string_view text, bool padded, Out& out) {
    // The row vectors are emptied only once the kind is known (read_payload), so that rows
    // of the previous message of that kind can be reused.
    simdjson::dom::parser& parser = thread_parser();
    element root;
    simdjson::error_code error = parser.parse(text.data(), text.size(), !padded).get(root);
    if (is_number_error(error)) {
        // Possibly a valid message with a number the parser cannot hold; see
        // rewrite_oversized_numbers for why the rewritten text reads the same way.
        std::string& rewritten = thread_rewritten_text();
        if (!rewrite_oversized_numbers(text, rewritten)) return false;
        error = parser.parse(rewritten.data(), rewritten.size()).get(root);
    }
    if (error != simdjson::SUCCESS) return false;

    switch (root.type()) {
    case element_type::OBJECT:
        return read_object_message(object_of(root), out);
    case element_type::ARRAY:
        return read_array_message(array_of(root), out);
    default:
        return false;
    }
}

}  // namespace

bool parse_ws_message(std::string_view text, WsMessage& out) { return read_message(text, false, out); }

void release_large_reader_buffers(std::size_t text_bytes) {
    // The parser keeps a copy of the text and its tape sized for the largest text so far. One
    // sized for a very large text is freed at once. One sized for a snapshot is kept while
    // snapshots keep coming, and freed with the first ordinary message after them: a feed
    // sends its snapshot once per connection, and a 12,000-row snapshot's parser would
    // otherwise hold some 10 MiB resident all session for the next one.
    constexpr std::size_t kHugeBytes = std::size_t{4} << 20;
    constexpr std::size_t kKeptBytes = std::size_t{1} << 20;
    auto too_large = [text_bytes](std::size_t capacity) {
        return capacity > kHugeBytes || (capacity > kKeptBytes && text_bytes <= kKeptBytes);
    };
    simdjson::dom::parser& parser = thread_parser();
    if (too_large(parser.capacity())) parser = make_parser();
    std::string& rewritten = thread_rewritten_text();
    if (too_large(rewritten.capacity())) std::string().swap(rewritten);
}

namespace {

bool prepare(std::string_view text, bool padded, PreparedMessage& out) {
    if (read_message(text, padded, out)) return true;
    // Nothing of a rejected text may be applied: its rows go back to the spares.
    out.start(MessageKind::Ping);
    return false;
}

}  // namespace

bool prepare_ws_message(std::string_view text, PreparedMessage& out) { return prepare(text, false, out); }

bool prepare_ws_message(PaddedText text, PreparedMessage& out) { return prepare(text.text, true, out); }

}  // namespace moverdeck::state
