#pragma once
// Builders for feed message texts, so each test states only the members it is about.
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace moverdeck::state::testing {

// Passed as a member's value to leave the member out.
inline constexpr std::string_view ABSENT = "<absent>";

using Members = std::vector<std::pair<std::string, std::string>>;  // name, raw JSON value

// `base` with `overrides` applied: a listed name replaces the base value (or, with ABSENT,
// removes the member); a new name is appended.
inline std::string object_json(Members base, const Members& overrides) {
    for (const auto& [name, value] : overrides) {
        bool found = false;
        for (auto& member : base) {
            if (member.first == name) {
                member.second = value;
                found = true;
            }
        }
        if (!found) base.emplace_back(name, value);
    }
    std::string out = "{";
    for (const auto& [name, value] : base) {
        if (value == ABSENT) continue;
        if (out.size() > 1) out += ',';
        out += '"' + name + "\":" + value;
    }
    return out + "}";
}

// A valid scanner row with the required members only.
inline std::string sym_row(std::string_view sym, const Members& overrides = {}) {
    return object_json({{"sym", '"' + std::string(sym) + '"'},
                        {"last", "10.5"},
                        {"vol", "1000"},
                        {"hod", "11"},
                        {"hodc", "2"},
                        {"dvol", "10500"},
                        {"tc", "40"},
                        {"vpm", "25"}},
                       overrides);
}

// A valid after-hours row with the required members only.
inline std::string ah_row(std::string_view sym, const Members& overrides = {}) {
    return object_json({{"sym", '"' + std::string(sym) + '"'},
                        {"last", "5"},
                        {"prev", "4"},
                        {"chg", "25"},
                        {"vol", "900"},
                        {"dvol", "4500"}},
                       overrides);
}

inline std::string message(std::string_view type, const std::vector<std::string>& rows) {
    std::string out = R"({"type":")" + std::string(type) + R"(","symbols":[)";
    bool first = true;
    for (const std::string& row : rows) {
        if (!first) out += ',';
        out += row;
        first = false;
    }
    return out + "]}";
}

inline std::string repeat(std::string_view piece, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += piece;
    return out;
}

}  // namespace moverdeck::state::testing
