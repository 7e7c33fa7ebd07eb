// Unicode rules the toolkit applies to UTF-8 text: White_Space trimming, the
// Alphabetic and Numeric properties, full lowercase mapping. Every function
// takes an ASCII fast path first and asks ICU only about non-ASCII code
// points. Invalid UTF-8 never fails: a stray byte reads as one U+FFFD.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vyr_core::unicode {

inline constexpr char32_t kReplacement = 0xFFFD;

// Decodes the code point at `i`; returns the number of bytes it takes (1 for
// an invalid or truncated sequence, which decodes as U+FFFD). `i < s.size()`.
std::size_t decode(std::string_view s, std::size_t i, char32_t& cp);

// Length in bytes of the UTF-8 sequence that starts at `i` (1 when invalid).
inline std::size_t char_len(std::string_view s, std::size_t i) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) return 1;
  char32_t cp;
  return decode(s, i, cp);
}

// Appends the UTF-8 encoding of `cp`.
void append_utf8(std::string& out, char32_t cp);

bool is_white_space_slow(char32_t cp);
inline bool is_white_space(char32_t cp) {
  if (cp < 0x80) return cp == ' ' || (cp >= 0x09 && cp <= 0x0D);
  return is_white_space_slow(cp);
}
bool is_alphabetic(char32_t cp);
// General category Nd, Nl or No.
bool is_numeric(char32_t cp);

// The trims for text that holds non-ASCII bytes at its edges: `i` is where
// trim_start met the first non-ASCII byte, `end` where trim_end did.
std::string_view trim_start_from(std::string_view s, std::size_t i);
std::string_view trim_end_to(std::string_view s, std::size_t end);

// White_Space trimming. Most edges are ASCII and decided inline; ICU is
// asked only about a non-ASCII character at an edge.
inline std::string_view trim_start(std::string_view s) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == ' ' || (c >= 0x09 && c <= 0x0D)) continue;
    if (c >= 0x80) return trim_start_from(s, i);
    return s.substr(i);
  }
  return s.substr(s.size());
}
inline std::string_view trim_end(std::string_view s) {
  for (std::size_t end = s.size(); end > 0; --end) {
    unsigned char c = static_cast<unsigned char>(s[end - 1]);
    if (c == ' ' || (c >= 0x09 && c <= 0x0D)) continue;
    if (c >= 0x80) return trim_end_to(s, end);
    return s.substr(0, end);
  }
  return s.substr(0, 0);
}
inline std::string_view trim(std::string_view s) { return trim_end(trim_start(s)); }
inline bool is_blank(std::string_view s) { return trim_start(s).empty(); }

// Full Unicode lowercase mapping (final sigma included; multi-character
// results such as U+0130 become two code points).
std::string to_lower(std::string_view s);

// Where the first byte that is not part of well-formed UTF-8 stands, or npos.
// Strict: overlong forms, surrogates and code points past U+10FFFF are not.
std::size_t first_invalid_utf8(std::string_view s);

// `s` itself when it is well-formed UTF-8; otherwise a copy in `storage`
// with each byte that is not part of a well-formed sequence as U+FFFD.
std::string_view well_formed_utf8(std::string_view s, std::string& storage);

}  // namespace vyr_core::unicode
