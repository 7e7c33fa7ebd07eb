// Searches for the first byte that needs work, for the escapers of the JSON
// and HTML writers and the inline parser's markers: most text needs none, so finding the next special byte
// sixteen bytes at a time (SSE2, which every x86-64 has) and copying the
// clean run whole beats a table lookup per byte. Elsewhere the same searches
// run a byte at a time.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vyr_core::bytes {

// A set of bytes written once: its per-byte test and its SSE2 search mask
// both come from the one list `Cs`.
template <char... Cs>
struct ByteSet {
  // One load per byte where a run is too short for the vector search (most
  // words are), instead of a comparison per member.
  static constexpr std::array<bool, 256> kMembers = [] {
    std::array<bool, 256> t{};
    ((t[static_cast<unsigned char>(Cs)] = true), ...);
    return t;
  }();
  static constexpr bool contains(unsigned char c) { return kMembers[c]; }
};

#if defined(__SSE2__)
namespace detail {

// The rest [p, end) of a range of sixteen bytes or more, fewer than sixteen
// bytes, searched as the last sixteen bytes of the range with those before p
// masked out, rather than a byte at a time. `hits(at)` gives the bit mask of
// the bytes searched for among the sixteen at `at`.
template <class Hits>
inline const char* last_block(const char* p, const char* end, Hits hits) {
  if (p == end) return end;
  const char* const at = end - 16;
  const unsigned mask = hits(at) >> (p - at) << (p - at);
  return mask != 0 ? at + __builtin_ctz(mask) : end;
}

}  // namespace detail
#endif

using HtmlSpecial = ByteSet<'&', '<', '>', '"'>;
using InlineMarker = ByteSet<'*', '`', '!', '[', '@', '~', '\\'>;

// The first byte in [p, end) that belongs to ByteSet<Cs...>; `end` when
// there is none.
template <char... Cs>
inline const char* find_any(const char* p, const char* end) {
#if defined(__SSE2__)
  if (end - p >= 16) {
    auto hits = [](const char* at) {
      const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
      __m128i hit = _mm_setzero_si128();
      ((hit = _mm_or_si128(hit, _mm_cmpeq_epi8(x, _mm_set1_epi8(Cs)))), ...);
      return static_cast<unsigned>(_mm_movemask_epi8(hit));
    };
    for (; end - p >= 16; p += 16)
      if (unsigned mask = hits(p)) return p + __builtin_ctz(mask);
    return detail::last_block(p, end, hits);
  }
#endif
  while (p < end && !ByteSet<Cs...>::contains(static_cast<unsigned char>(*p))) ++p;
  return p;
}

template <char... Cs>
inline const char* find_in(ByteSet<Cs...>, const char* p, const char* end) {
  return find_any<Cs...>(p, end);
}

// Whether any byte of [p, end) belongs to ByteSet<Cs...>. Where find_in
// must stop at the first such byte, a yes-or-no answer may look at bytes
// twice, so a range of four bytes or more is tested in vector steps whose
// last one overlaps the one before, every load inside the range: most words
// are shorter than sixteen bytes, where find_in goes a byte at a time.
template <char... Cs>
inline bool contains_any(ByteSet<Cs...>, const char* p, const char* end) {
#if defined(__SSE2__)
  auto hits = [](__m128i x) {
    __m128i hit = _mm_setzero_si128();
    ((hit = _mm_or_si128(hit, _mm_cmpeq_epi8(x, _mm_set1_epi8(Cs)))), ...);
    return _mm_movemask_epi8(hit) != 0;
  };
  const std::ptrdiff_t n = end - p;
  if (n >= 16) {
    for (; end - p > 16; p += 16)
      if (hits(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)))) return true;
    return hits(_mm_loadu_si128(reinterpret_cast<const __m128i*>(end - 16)));
  }
  if (n >= 8) {
    const __m128i lo = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
    const __m128i hi = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(end - 8));
    return hits(_mm_unpacklo_epi64(lo, hi));
  }
  if (n >= 4) {
    int lo, hi;
    __builtin_memcpy(&lo, p, 4);
    __builtin_memcpy(&hi, end - 4, 4);
    return hits(_mm_unpacklo_epi32(_mm_cvtsi32_si128(lo), _mm_cvtsi32_si128(hi)));
  }
#endif
  for (; p < end; ++p)
    if (ByteSet<Cs...>::contains(static_cast<unsigned char>(*p))) return true;
  return false;
}

namespace detail {

inline bool json_special(unsigned char c) { return c < 0x20 || c == '"' || c == '\\'; }

}  // namespace detail

// The first byte in [p, end) that a JSON string must escape: a control
// character, '"' or '\\'; `end` when there is none.
inline const char* find_json_special(const char* p, const char* end) {
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i control_max = _mm_set1_epi8(0x1F);
  if (end - p >= 16) {
    auto hits = [&](const char* at) {
      const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
      const __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(x, quote), _mm_cmpeq_epi8(x, backslash)),
                                       _mm_cmpeq_epi8(_mm_min_epu8(x, control_max), x));
      return static_cast<unsigned>(_mm_movemask_epi8(hit));
    };
    for (; end - p >= 16; p += 16)
      if (unsigned mask = hits(p)) return p + __builtin_ctz(mask);
    return detail::last_block(p, end, hits);
  }
#endif
  while (p < end && !detail::json_special(static_cast<unsigned char>(*p))) ++p;
  return p;
}

// The first '&', '<', '>' or '"' in [p, end); `end` when there is none.
inline const char* find_html_special(const char* p, const char* end) { return find_in(HtmlSpecial{}, p, end); }

// The first byte in [p, end) that may open inline markup; `end` when there
// is none.
inline const char* find_inline_marker(const char* p, const char* end) { return find_in(InlineMarker{}, p, end); }

// The first byte in [p, end) that is not ASCII; `end` when there is none.
inline const char* find_non_ascii(const char* p, const char* end) {
#if defined(__SSE2__)
  for (; end - p >= 16; p += 16) {
    if (int mask = _mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))))
      return p + __builtin_ctz(static_cast<unsigned>(mask));
  }
#endif
  while (p < end && static_cast<unsigned char>(*p) < 0x80) ++p;
  return p;
}

// How many bytes of [p, end) equal `c`. Made for bytes that are rare in
// the range: each hit costs a step, which leaves out a popcount instruction
// that baseline x86-64 lacks.
inline std::size_t count_byte(const char* p, const char* end, char c) {
  std::size_t n = 0;
#if defined(__SSE2__)
  if (end - p >= 16) {
    const __m128i needle = _mm_set1_epi8(c);
    auto hits = [&](const char* at) {
      const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
      return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, needle)));
    };
    auto add = [&](unsigned mask) {
      for (; mask != 0; mask &= mask - 1) ++n;
    };
    for (; end - p >= 16; p += 16) add(hits(p));
    // The last bytes: the sixteen that end the range, less those counted.
    if (p < end) add(hits(end - 16) >> (16 - (end - p)));
    return n;
  }
#endif
  for (; p < end; ++p) n += *p == c;
  return n;
}

// Whether every byte of [p, end) is ASCII.
inline bool is_ascii(const char* p, const char* end) {
#if defined(__SSE2__)
  __m128i high = _mm_setzero_si128();
  for (; end - p >= 64; p += 64) {
    const auto* v = reinterpret_cast<const __m128i*>(p);
    high = _mm_or_si128(high, _mm_or_si128(_mm_or_si128(_mm_loadu_si128(v), _mm_loadu_si128(v + 1)),
                                           _mm_or_si128(_mm_loadu_si128(v + 2), _mm_loadu_si128(v + 3))));
  }
  if (_mm_movemask_epi8(high)) return false;
#endif
  std::uint64_t acc = 0;
  for (; end - p >= 8; p += 8) {
    std::uint64_t w;
    __builtin_memcpy(&w, p, 8);
    acc |= w;
  }
  for (; p < end; ++p) acc |= static_cast<unsigned char>(*p);
  return (acc & 0x8080808080808080ull) == 0;
}

}  // namespace vyr_core::bytes
