// Strict Base64: a lookup table for symbols, two passes over the text (a
// validating scan that settles every error before any byte is written, then
// the decode into a buffer sized exactly once).
#include "vyr_skill/base64.hpp"

#include <sodium.h>

#include <array>
#include <cstdlib>
#include <new>

namespace vyr_skill::base64 {

namespace {

// The 64 symbols in value order, so the index of a symbol is the 6-bit group it stands for.
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// Marks a byte outside the alphabet; "=" is marked this way too, and decode tests for it before it
// consults the table.
constexpr unsigned char kInvalid = 0xFF;

// Built at compile time: every byte starts invalid, then each alphabet symbol gets its index, so
// decode needs one lookup per byte.
constexpr std::array<unsigned char, 256> make_table() {
  std::array<unsigned char, 256> t{};
  for (auto& v : t) v = kInvalid;
  for (unsigned char i = 0; i < 64; ++i) t[static_cast<unsigned char>(kAlphabet[i])] = i;
  return t;
}
constexpr std::array<unsigned char, 256> kTable = make_table();

// The byte is printed as a number, not as a character: a space at offset 4 gives "Invalid symbol
// 32, offset 4."
std::string symbol_error(const char* what, unsigned char byte, std::size_t offset) {
  std::string m = what;
  m += std::to_string(static_cast<unsigned>(byte));
  m += ", offset ";
  m += std::to_string(offset);
  m += '.';
  return m;
}

}  // namespace

// ------------------------------------------------------------ SecretBytes

SecretBytes::SecretBytes(std::size_t size) : size_(size), capacity_(size) {
  // A zero size keeps data_ null, so nothing is allocated and release has nothing to wipe.
  if (size == 0) return;
  data_ = static_cast<unsigned char*>(std::malloc(size));
  if (!data_) throw std::bad_alloc();
}

SecretBytes::~SecretBytes() { release(); }

SecretBytes::SecretBytes(SecretBytes&& other) noexcept
    : data_(other.data_), size_(other.size_), capacity_(other.capacity_) {
  // The source is left empty so that its destructor neither wipes nor frees the buffer that now
  // belongs here.
  other.data_ = nullptr;
  other.size_ = other.capacity_ = 0;
}

SecretBytes& SecretBytes::operator=(SecretBytes&& other) noexcept {
  // Without this guard, a self-move would free the buffer and then adopt the freed pointer.
  if (this != &other) {
    release();
    data_ = other.data_;
    size_ = other.size_;
    capacity_ = other.capacity_;
    other.data_ = nullptr;
    other.size_ = other.capacity_ = 0;
  }
  return *this;
}

void SecretBytes::release() {
  if (data_) {
    // The whole capacity is wiped, not just size_, so bytes hidden by resize_down are cleared as
    // well.
    sodium_memzero(data_, capacity_);
    std::free(data_);
  }
  data_ = nullptr;
  size_ = capacity_ = 0;
}

// ------------------------------------------------------------ encoding

void encode(std::string& out, const unsigned char* data, std::size_t n) {
  out.reserve(out.size() + encoded_size(n));
  std::size_t i = 0;
  // Each group of three bytes becomes one 24-bit value, which is cut into four 6-bit groups.
  for (; i + 3 <= n; i += 3) {
    unsigned v = (unsigned(data[i]) << 16) | (unsigned(data[i + 1]) << 8) | data[i + 2];
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  std::size_t rest = n - i;
  // One leftover byte needs two symbols (12 bits, the low 4 zero) and "=="; two leftover bytes
  // need three symbols (18 bits, the low 2 zero) and "=".
  if (rest == 1) {
    unsigned v = unsigned(data[i]) << 16;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += "==";
  } else if (rest == 2) {
    unsigned v = (unsigned(data[i]) << 16) | (unsigned(data[i + 1]) << 8);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += '=';
  }
}

std::string encode(const unsigned char* data, std::size_t n) {
  std::string out;
  encode(out, data, n);
  return out;
}

// ------------------------------------------------------------ decoding

vyr_core::Result<SecretBytes, std::string> decode(std::string_view text) {
  // Pass 1: classify every byte; the first foreign byte wins.
  std::size_t symbols = text.size();  // position of the first "=", if any
  // Every byte is classified before any padding rule is checked, so an invalid symbol is reported
  // ahead of every padding error.
  for (std::size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '=') {
      if (symbols == text.size()) symbols = i;
    } else if (kTable[c] == kInvalid) {
      return vyr_core::unexpected(symbol_error("Invalid symbol ", c, i));
    }
  }
  // Everything from the first "=" on must be padding.
  for (std::size_t i = symbols; i < text.size(); ++i)
    if (text[i] != '=') return vyr_core::unexpected(std::string("Invalid padding"));
  // Worked cases: "QQ==" has 2 symbols, tail 2, needs 2 "="; "QUI=" has 3 symbols, tail 3, needs
  // 1; 5 symbols leave tail 1, a 6-bit group that cannot form a byte.
  std::size_t padding = text.size() - symbols;
  std::size_t tail = symbols % 4;
  if (tail == 1) return vyr_core::unexpected("Invalid input length: " + std::to_string(symbols));
  std::size_t needed = tail == 0 ? 0 : 4 - tail;
  if (padding != needed) return vyr_core::unexpected(std::string("Invalid padding"));
  if (tail != 0) {
    unsigned char last = static_cast<unsigned char>(text[symbols - 1]);
    // With tail 2, 12 bits carry 8, so the last symbol's low 4 bits are unused; with tail 3, 18
    // bits carry 16, leaving 2 unused bits.
    unsigned char unused_mask = tail == 2 ? 0x0F : 0x03;
    if (kTable[last] & unused_mask)
      return vyr_core::unexpected(symbol_error("Invalid last symbol ", last, symbols - 1));
  }

  // Pass 2: the text is canonical; decode it.
  std::size_t size = symbols / 4 * 3 + (tail == 0 ? 0 : tail - 1);
  // The output size is exact, for example 6 symbols give 3 + 1 = 4 bytes, so the secret buffer is
  // filled in place and never grown.
  SecretBytes out(size);
  unsigned char* o = out.data();
  std::size_t i = 0;
  for (; i + 4 <= symbols; i += 4) {
    unsigned v = (unsigned(kTable[static_cast<unsigned char>(text[i])]) << 18) |
                 (unsigned(kTable[static_cast<unsigned char>(text[i + 1])]) << 12) |
                 (unsigned(kTable[static_cast<unsigned char>(text[i + 2])]) << 6) |
                 unsigned(kTable[static_cast<unsigned char>(text[i + 3])]);
    *o++ = static_cast<unsigned char>(v >> 16);
    *o++ = static_cast<unsigned char>(v >> 8);
    *o++ = static_cast<unsigned char>(v);
  }
  // The 2 or 3 tail symbols are shifted into the top of v, the same way as in a full group, and
  // yield 1 or 2 bytes.
  if (tail != 0) {
    unsigned v = 0;
    for (std::size_t k = 0; k < tail; ++k)
      v |= unsigned(kTable[static_cast<unsigned char>(text[i + k])]) << (18 - 6 * k);
    *o++ = static_cast<unsigned char>(v >> 16);
    if (tail == 3) *o++ = static_cast<unsigned char>(v >> 8);
  }
  return out;
}

}  // namespace vyr_skill::base64
