/*
 * Builds the feed's JSON texts by appending to one string. Each row passes through an
 * ObjectWriter, which writes the braces, commas and keys, while the append_row overloads fix the
 * order of the members. encode_rows puts the rows into an envelope with a type, and the splitting
 * encoder calls the snapshot and update encoders again and again until its parts fit. Text values
 * are escaped on the way; keys and message types are copied as they stand, so they must not need
 * escaping.
 */
#include "messages.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <iterator>

namespace moverdeck::sim {
namespace {

// Shortest text that reads back as the same double; always finite here, but a broken value
// must not become a token JSON does not have.
void append_number(std::string& out, double x) {
    if (!std::isfinite(x)) x = 0;
    fmt::format_to(std::back_inserter(out), "{}", x);
}

template <typename Int>
void append_integer(std::string& out, Int x) {
    fmt::format_to(std::back_inserter(out), "{}", x);
}

// Writes one JSON object: the constructor opens it and the destructor closes it, so the text is
// complete once the writer has gone out of scope. It appends to the caller's string, which must
// outlive it.
class ObjectWriter {
public:
    ObjectWriter(std::string& out, bool explicit_nulls) : out_(out), nulls_(explicit_nulls) {
        out_ += '{';
    }
    ~ObjectWriter() { out_ += '}'; }

    void string(std::string_view key, std::string_view value) {
        this->key(key);
        append_json_string(out_, value);
    }
    void number(std::string_view key, double value) {
        this->key(key);
        append_number(out_, value);
    }
    template <typename Int>
    void integer(std::string_view key, Int value) {
        this->key(key);
        append_integer(out_, value);
    }
    void optional_string(std::string_view key, const std::optional<std::string>& value) {
        if (value) string(key, *value);
        else missing(key);
    }
    void optional_number(std::string_view key, const std::optional<double>& value) {
        if (value) number(key, *value);
        else missing(key);
    }
    void optional_integer(std::string_view key, const std::optional<std::int64_t>& value) {
        if (value) integer(key, *value);
        else missing(key);
    }

private:
    void key(std::string_view key) {
        // The first member gets no comma; first_ changes here alone, so a member that is left out
        // does not disturb the commas.
        if (!first_) out_ += ',';
        first_ = false;
        out_ += '"';
        out_ += key;
        out_ += "\":";
    }
    void missing(std::string_view key) {
        // Returns before key() is called: a key or comma written first would leave a member
        // without a value.
        if (!nulls_) return;
        this->key(key);
        out_ += "null";
    }

    std::string& out_;
    bool nulls_;
    bool first_ = true;
};

void append_row(std::string& out, const ScannerRow& r) {
    // The row itself decides how absent values look: without chg it gives "chg":null when
    // explicit_nulls is set, and no such member otherwise.
    ObjectWriter w(out, r.explicit_nulls);
    w.string("sym", r.sym);
    w.optional_string("name", r.name);
    w.number("last", r.last);
    w.optional_number("chg", r.chg);
    w.integer("vol", r.vol);
    w.optional_number("rvol", r.rvol);
    w.optional_integer("float", r.float_shares);
    w.optional_number("gap", r.gap);
    w.number("hod", r.hod);
    w.integer("hodc", r.hodc);
    w.number("dvol", r.dvol);
    w.optional_number("mcap", r.mcap);
    w.optional_string("sector", r.sector);
    w.integer("tc", r.tc);
    w.integer("vpm", r.vpm);
}

void append_row(std::string& out, const AfterHoursRow& r) {
    ObjectWriter w(out, false);
    w.string("sym", r.sym);
    w.optional_string("name", r.name);
    w.number("last", r.last);
    w.number("prev", r.prev);
    w.number("chg", r.chg);
    w.integer("vol", r.vol);
    w.number("dvol", r.dvol);
}

template <typename Row>
std::string encode_rows(std::string_view type, std::span<const Row> rows) {
    std::string out;
    // An estimate to save reallocations, not a limit: 10 rows reserve 2648 bytes, and longer text
    // makes the string grow.
    out.reserve(48 + rows.size() * 260);
    out += R"({"type":")";
    out += type;
    out += R"(","symbols":[)";
    bool first = true;
    for (const auto& row : rows) {
        if (!first) out += ',';
        first = false;
        append_row(out, row);
    }
    out += "]}";
    return out;
}

}  // namespace

void append_json_string(std::string& out, std::string_view text) {
    out += '"';
    // Unsigned, so that the bytes of UTF-8 sequences (0x80 and up) are copied unchanged; as
    // negative values they would pass for control characters below.
    for (unsigned char c : text) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20) fmt::format_to(std::back_inserter(out), "\\u{:04x}", c);
                else out += static_cast<char>(c);
        }
    }
    out += '"';
}

std::string encode_snapshot(std::span<const ScannerRow> rows) { return encode_rows("snapshot", rows); }
std::string encode_update(std::span<const ScannerRow> rows) { return encode_rows("update", rows); }
std::string encode_after_hours(std::span<const AfterHoursRow> rows) {
    return encode_rows("afterhours", rows);
}

std::vector<std::string> encode_in_parts(std::span<const ScannerRow> rows, bool snapshot, std::size_t max_bytes) {
    std::vector<std::string> parts;
    std::size_t per = rows.size();
    // The second condition makes the loop run once for an empty list, so that it still yields one
    // message with no symbols.
    for (std::size_t at = 0; at < rows.size() || parts.empty();) {
        const auto chunk = rows.subspan(at, std::min(per, rows.size() - at));
        std::string text = parts.empty() && snapshot ? encode_snapshot(chunk) : encode_update(chunk);
        // A single row is sent even when it is too long, as it cannot be split further. With 10
        // rows the sizes tried are 10, 5, 2 and 1; a smaller size is kept for the parts that
        // follow.
        if (text.size() > max_bytes && chunk.size() > 1) {
            per = chunk.size() / 2;  // rows differ in length: halve until a part fits
            continue;
        }
        parts.push_back(std::move(text));
        at += chunk.size();
    }
    return parts;
}

std::string encode_ping(std::uint64_t seq) { return fmt::format(R"({{"type":"ping","seq":{}}})", seq); }

std::string garbage_message(std::uint64_t k) {
    static constexpr std::string_view kGarbage[] = {
        "garbage: this is not JSON",
        R"({"type":"update","symbols":[{"sym":"ZZBAD","last":1.5,"vol":1500.0,"hod":1.5,"hodc":0,"dvol":1,"tc":1,"vpm":1}]})",
        R"({"type":"UPDATE","symbols":[]})",
        R"({"type":"update","symbols":null})",
        R"({"type":"snapshot","symbols":[{"sym":)",
        R"([1,2,3])",
        R"({"type":"snapshot","symbols":[]} {"type":"snapshot","symbols":[]})",
        R"({"type":"update","symbols":[{"sym":"ZZBAD","last":1.5,"vol":1,"hod":1.5,"hodc":-1,"dvol":1,"tc":1,"vpm":1}]})",
        R"({"symbols":[]})",
    };
    // Wraps around after the nine texts: k = 9 gives the first one again.
    return std::string(kGarbage[k % std::size(kGarbage)]);
}

}  // namespace moverdeck::sim
