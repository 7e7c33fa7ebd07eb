// One pass over the string's bytes; a \u escape reads at most 12 more.
#include "vyr_core/json_string.hpp"

#include <cstdint>

#include "vyr_core/unicode.hpp"

namespace vyr_core::json_string {

namespace {

// Value of one hex digit of either case, or -1 for any other byte so the caller can refuse the
// escape.
int hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads exactly four hex digits at s[i] into v and moves i past them; on a short text or a bad
// digit it returns false with i unmoved, though v may already hold some digits.
bool hex4(std::string_view s, std::size_t& i, std::uint32_t& v) {
  if (i + 4 > s.size()) return false;
  v = 0;
  for (int k = 0; k < 4; ++k) {
    const int h = hex(s[i + static_cast<std::size_t>(k)]);
    if (h < 0) return false;
    v = v * 16 + static_cast<std::uint32_t>(h);
  }
  i += 4;
  return true;
}

}  // namespace

std::size_t read(std::string_view s, std::size_t i, std::string& out) {
  out.clear();
  ++i;  // the opening quote
  while (i < s.size()) {
    const char c = s[i++];
    if (c == '"') return i;
    if (c != '\\') {
      out += c;
      continue;
    }
    // A backslash as the last byte leaves the string unterminated.
    if (i >= s.size()) return std::string_view::npos;
    const char e = s[i++];
    switch (e) {
      case 'n':
        out += '\n';
        break;
      case 't':
        out += '\t';
        break;
      case 'r':
        out += '\r';
        break;
      case 'b':
        out += '\b';
        break;
      case 'f':
        out += '\f';
        break;
      case 'u': {
        std::uint32_t cp = 0;
        if (!hex4(s, i, cp)) return std::string_view::npos;
        if (cp >= 0xD800 && cp < 0xDC00 && i + 6 <= s.size() && s[i] == '\\' && s[i + 1] == 'u') {
          // If the second escape is not a low surrogate, i goes back so that escape is decoded on
          // its own on the next turn.
          const std::size_t save = i;
          i += 2;
          std::uint32_t lo = 0;
          if (hex4(s, i, lo) && lo >= 0xDC00 && lo < 0xE000)
            cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
          else
            i = save;
        }
        // Any surrogate still unpaired here, high or low, becomes U+FFFD.
        if (cp >= 0xD800 && cp < 0xE000) cp = 0xFFFD;
        unicode::append_utf8(out, static_cast<char32_t>(cp));
        break;
      }
      // Any other escaped byte, including the quote, backslash and slash, stands for itself.
      default:
        out += e;
        break;
    }
  }
  // Reached when the text ends without a closing quote.
  return std::string_view::npos;
}

}  // namespace vyr_core::json_string
