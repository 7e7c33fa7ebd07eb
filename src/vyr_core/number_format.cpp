// Number forms for the writers, built on std::to_chars: it is exact,
// locale-independent and rounds ties to even, so the digits do not depend on
// the C library's printf or the process locale.
#include "vyr_core/number_format.hpp"

#include <charconv>
#include <cmath>

namespace vyr_core {

namespace {

// The longest plain decimal of a double: 309 integer digits for the largest
// finite value, or "0." and 1074 fraction digits for the smallest subnormal
// (with precision 0 there are no fraction digits at all).
constexpr std::size_t kMaxPlainDecimal = 1 + 309 + 1 + 1080;

// Non-finite values have one spelling in every writer.
bool append_non_finite(std::string& out, double value) {
  if (std::isnan(value)) {
    out += "NaN";
    return true;
  }
  if (std::isinf(value)) {
    out += value < 0 ? "-inf" : "inf";
    return true;
  }
  return false;
}

}  // namespace

void append_uint(std::string& out, std::uint64_t value) {
  char buf[20];
  auto r = std::to_chars(buf, buf + sizeof buf, value);
  out.append(buf, r.ptr);
}

void append_shortest_decimal(std::string& out, double value) {
  if (append_non_finite(out, value)) return;
  char buf[kMaxPlainDecimal];
  auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
  out.append(buf, r.ptr);
}

void append_rounded_whole(std::string& out, double value) {
  if (append_non_finite(out, value)) return;
  char buf[kMaxPlainDecimal];
  auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, 0);
  out.append(buf, r.ptr);
}

std::optional<std::uint32_t> parse_u32(std::string_view s) {
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  for (char c : s)
    if (c < '0' || c > '9') return std::nullopt;
  std::uint32_t n = 0;
  auto res = std::from_chars(s.data(), s.data() + s.size(), n);
  if (res.ec != std::errc() || res.ptr != s.data() + s.size()) return std::nullopt;
  return n;
}

}  // namespace vyr_core
