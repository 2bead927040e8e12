// Strict numbers from text (flags, console arguments): the whole text is the
// number, written in decimal, finite and inside the range asked for. No
// leading or trailing spaces, no '+', no base prefix ("010" is ten), no
// "1e3" for an integer and no "nan" or "inf" for a real. Anything else is
// refused (an empty optional), so "5xyz" never runs as 5.
//
//   auto cars = parse::integer(text, 1, 100000);
//   if (!cars) error = "--cars wants a whole number from 1 to 100000";
#pragma once

#include <charconv>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string_view>
#include <system_error>

namespace platform::parse {

inline std::optional<long long> integer(std::string_view s, long long lo, long long hi) {
    long long v = 0;
    const char* end = s.data() + s.size();
    auto [p, ec] = std::from_chars(s.data(), end, v, 10);
    if (s.empty() || ec != std::errc() || p != end || v < lo || v > hi) return std::nullopt;
    return v;
}

inline std::optional<uint64_t> unsignedInteger(std::string_view s, uint64_t hi = UINT64_MAX) {
    uint64_t v = 0;
    const char* end = s.data() + s.size();
    auto [p, ec] = std::from_chars(s.data(), end, v, 10);
    if (s.empty() || ec != std::errc() || p != end || v > hi) return std::nullopt;
    return v;
}

inline std::optional<double> number(std::string_view s, double lo, double hi) {
    double v = 0;
    const char* end = s.data() + s.size();
    auto [p, ec] = std::from_chars(s.data(), end, v, std::chars_format::general);
    if (s.empty() || ec != std::errc() || p != end || !std::isfinite(v) || v < lo || v > hi) return std::nullopt;
    return v;
}

}  // namespace platform::parse
