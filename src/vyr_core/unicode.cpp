// ASCII first, ICU for the rest.
#include "vyr_core/unicode.hpp"

#include <unicode/ucasemap.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdint>
#include <cstring>
#include <memory>

namespace vyr_core::unicode {

// Gives an ASCII byte back as itself. Otherwise U8_NEXT reads the whole sequence and moves `off`
// past it; a negative `u` means the sequence is ill-formed or cut short.
std::size_t decode(std::string_view s, std::size_t i, char32_t& cp) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) {
    cp = c;
    return 1;
  }
  int32_t off = static_cast<int32_t>(i);
  int32_t len = static_cast<int32_t>(s.size());
  UChar32 u;
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  U8_NEXT(p, off, len, u);
  if (u < 0) {
    // Returning 1 here, rather than off - i, makes the next call start on the very next byte. A
    // lone stray byte therefore costs one U+FFFD, and a valid lead byte right after it still
    // decodes.
    cp = kReplacement;
    return 1;
  }
  cp = static_cast<char32_t>(u);
  return static_cast<std::size_t>(off) - i;
}

// Picks the encoding length by range and puts 6 payload bits in each continuation byte. For
// example, U+00E9 gives 0xC0|(0xE9>>6) = 0xC3, then 0x80|(0xE9&0x3F) = 0xA9.
void append_utf8(std::string& out, char32_t cp) {
  // A surrogate or a value past U+10FFFF has no UTF-8 form.
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

bool is_white_space_slow(char32_t cp) { return u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_WHITE_SPACE); }

bool is_alphabetic(char32_t cp) {
  // OR-ing in 0x20 folds 'A'..'Z' onto 'a'..'z' ('A' 0x41 becomes 0x61). Neighbours such as '@'
  // (0x40) become '`' (0x60), which is outside the range.
  if (cp < 0x80) return (cp | 0x20) >= 'a' && (cp | 0x20) <= 'z';
  return u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_ALPHABETIC);
}

bool is_numeric(char32_t cp) {
  if (cp < 0x80) return cp >= '0' && cp <= '9';
  int8_t t = u_charType(static_cast<UChar32>(cp));
  return t == U_DECIMAL_DIGIT_NUMBER || t == U_LETTER_NUMBER || t == U_OTHER_NUMBER;
}

// An invalid byte decodes as U+FFFD, which is not white space, so trimming stops at it.
std::string_view trim_start_from(std::string_view s, std::size_t i) {
  while (i < s.size()) {
    char32_t cp;
    std::size_t n = decode(s, i, cp);
    if (!is_white_space(cp)) break;
    i += n;
  }
  return s.substr(i);
}

std::string_view trim_end_to(std::string_view s, std::size_t end) {
  while (end > 0) {
    unsigned char c = static_cast<unsigned char>(s[end - 1]);
    if (c < 0x80) {
      if (!is_white_space(c)) break;
      --end;
      continue;
    }
    // Step back to the lead byte of the last sequence (at most 4 bytes).
    std::size_t start = end - 1;
    while (start > 0 && end - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    char32_t cp;
    std::size_t n = decode(s, start, cp);
    // If the sequence decoded from the stepped-back start does not end exactly at `end`, the last
    // byte is a stray or a broken sequence. Trimming then stops and keeps it.
    if (start + n != end || !is_white_space(cp)) break;
    end = start;
  }
  return s.substr(0, end);
}

std::string to_lower(std::string_view s) {
  // Both ASCII loops are branch-free so that the compiler can vectorise them.
  unsigned char high = 0;
  for (char c : s) high |= static_cast<unsigned char>(c);
  std::string out(s);
  // `high` ORs every byte together, so it stays below 0x80 only when all of the text is ASCII.
  if (high < 0x80) {
    for (char& c : out) {
      const auto b = static_cast<unsigned char>(c);
      // The unsigned subtraction wraps, so only 'A'..'Z' give less than 26. For example, '@' gives
      // 255 and 'a' gives 32, and so they are left unchanged.
      c = static_cast<char>(b | (static_cast<unsigned char>(b - 'A') < 26 ? 0x20 : 0));
    }
    return out;
  }
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UCaseMap, void (*)(UCaseMap*)> map(ucasemap_open("", 0, &status), ucasemap_close);
  // On any ICU failure, the caller gets back `out`, the unchanged copy.
  if (U_FAILURE(status)) return out;
  // Lowercasing can grow text (U+0130 -> "i̇"); retry once with the size ICU asks for.
  std::string buf(s.size() + 16, '\0');
  int32_t n = ucasemap_utf8ToLower(map.get(), buf.data(), static_cast<int32_t>(buf.size()), s.data(),
                                   static_cast<int32_t>(s.size()), &status);
  // On overflow ICU returns the length it needs in `n`, so the second call gets a buffer of
  // exactly that size.
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    status = U_ZERO_ERROR;
    buf.assign(static_cast<std::size_t>(n), '\0');
    n = ucasemap_utf8ToLower(map.get(), buf.data(), static_cast<int32_t>(buf.size()), s.data(),
                             static_cast<int32_t>(s.size()), &status);
  }
  if (U_FAILURE(status)) return out;
  buf.resize(static_cast<std::size_t>(n));
  return buf;
}

// ASCII goes eight bytes at a time.
std::size_t first_invalid_utf8(std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  std::size_t i = 0;
  while (i < n) {
    if (n - i >= 8) {
      std::uint64_t word;
      std::memcpy(&word, p + i, 8);
      // The mask tests the high bit of all eight bytes; when none is set, the whole word is ASCII.
      if ((word & 0x8080808080808080ull) == 0) {
        i += 8;
        continue;
      }
    }
    unsigned char c = p[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t len;
    unsigned char lo = 0x80, hi = 0xBF;
    // C0 and C1 can only start overlong forms. After E0 the second byte must be at least A0 (not
    // overlong), and after ED at most 9F (no surrogates). After F0 it must be at least 90, and
    // after F4 at most 8F (nothing past U+10FFFF). F5 and higher never start a sequence.
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    } else {
      return i;
    }
    // Checks the length before reading any byte past the lead. On failure the result is the lead
    // byte's position, not the position of the bad continuation byte.
    if (n - i < len || p[i + 1] < lo || p[i + 1] > hi) return i;
    for (std::size_t k = 2; k < len; ++k)
      if ((p[i + k] & 0xC0) != 0x80) return i;
    i += len;
  }
  return std::string_view::npos;
}

std::string_view well_formed_utf8(std::string_view s, std::string& storage) {
  std::size_t bad = first_invalid_utf8(s);
  if (bad == std::string_view::npos) return s;
  // The valid prefix is copied as it is, and only the rest is re-encoded. The view returned points
  // into `storage`, so `storage` must outlive it.
  storage.assign(s.substr(0, bad));
  for (std::size_t i = bad; i < s.size();) {
    char32_t cp;
    i += decode(s, i, cp);
    append_utf8(storage, cp);
  }
  return storage;
}

}  // namespace vyr_core::unicode
