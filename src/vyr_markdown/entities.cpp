// The named reference table and the decoder. The table is sorted by name,
// so a lookup is a binary search over 2,125 rows.
#include "vyr_markdown/entities.hpp"

#include <algorithm>
#include <iterator>

#include "vyr_core/unicode.hpp"

namespace vyr_markdown::entities {

namespace {

struct Row {
  std::string_view name;
  std::string_view value;
};

// Kept in the byte order of std::string_view's operator<, the order lookup's comparator uses,
// which lower_bound relies on.
constexpr Row kTable[] = {
#include "vyr_markdown/entities_table.inc"
};

}  // namespace

std::optional<std::string_view> lookup(std::string_view name) {
  auto it = std::lower_bound(std::begin(kTable), std::end(kTable), name,
                             [](const Row& r, std::string_view n) { return r.name < n; });
  // lower_bound lands on the first row not less than the name, so an absent name lands on a larger
  // row; only an exact match counts.
  if (it == std::end(kTable) || it->name != name) return std::nullopt;
  return it->value;
}

void append_decoded(std::string_view ref, std::string& out) {
  // Three bytes at least leave a non-empty body, so body[0] below is in range.
  if (ref.size() < 3 || ref.front() != '&' || ref.back() != ';') {
    out += ref;
    return;
  }
  std::string_view body = ref.substr(1, ref.size() - 2);
  if (body[0] != '#') {
    if (auto v = lookup(body)) {
      out += *v;
    } else {
      out += ref;
    }
    return;
  }
  // "&#x;" leaves no digits and is kept as written.
  bool hex = body.size() > 1 && (body[1] == 'x' || body[1] == 'X');
  std::string_view digits = body.substr(hex ? 2 : 1);
  // Six hex or seven decimal digits keep cp at most 0xFFFFFF or 9999999, so char32_t cannot
  // overflow before the range check.
  std::size_t max_digits = hex ? 6 : 7;
  if (digits.empty() || digits.size() > max_digits) {
    out += ref;
    return;
  }
  char32_t cp = 0;
  for (char c : digits) {
    int d;
    if (c >= '0' && c <= '9')
      d = c - '0';
    else if (hex && c >= 'a' && c <= 'f')
      d = c - 'a' + 10;
    else if (hex && c >= 'A' && c <= 'F')
      d = c - 'A' + 10;
    else {
      out += ref;
      return;
    }
    // For "&#x41;" the digits "41" give 4*16+1 = 65, U+0041.
    cp = cp * (hex ? 16 : 10) + static_cast<char32_t>(d);
  }
  if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = vyr_core::unicode::kReplacement;
  vyr_core::unicode::append_utf8(out, cp);
}

}  // namespace vyr_markdown::entities
