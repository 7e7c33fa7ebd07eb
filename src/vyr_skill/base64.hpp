// Strict standard Base64 (the RFC 4648 alphabet with "+" and "/") for keys
// and signatures. Encoding always pads with "="; decoding accepts only the
// canonical form: alphabet symbols, then exactly the padding the symbol count
// needs, and zero bits in the unused tail of the last symbol. Anything else,
// white space included, is one of four errors with fixed wording.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "vyr_core/result.hpp"

namespace vyr_skill::base64 {

// Bytes that wipe themselves when dropped. Decoded keys land here, sized once
// from the input length so no reallocation leaves a copy behind.
class SecretBytes {
 public:
  SecretBytes() = default;
  explicit SecretBytes(std::size_t size);
  ~SecretBytes();
  SecretBytes(SecretBytes&& other) noexcept;
  SecretBytes& operator=(SecretBytes&& other) noexcept;
  SecretBytes(const SecretBytes&) = delete;
  SecretBytes& operator=(const SecretBytes&) = delete;

  unsigned char* data() { return data_; }
  const unsigned char* data() const { return data_; }
  std::size_t size() const { return size_; }
  // Shrinks the visible length; the bytes past it are still wiped on drop.
  void resize_down(std::size_t size) {
    if (size < size_) size_ = size;
  }

 private:
  void release();
  unsigned char* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

// Appends the padded encoding of `n` bytes to `out`.
void encode(std::string& out, const unsigned char* data, std::size_t n);
std::string encode(const unsigned char* data, std::size_t n);

// The padded encoded length of `n` bytes.
constexpr std::size_t encoded_size(std::size_t n) { return (n + 2) / 3 * 4; }

// Decodes strictly. Errors, checked in this order:
//   "Invalid symbol B, offset I."      the first byte that is neither in the
//                                      alphabet nor "=" (B is the byte in
//                                      decimal, I its zero-based position)
//   "Invalid padding"                  a symbol after "=" (misplaced padding)
//   "Invalid input length: N"          N symbols (padding not counted) leave
//                                      a lone 6-bit group
//   "Invalid padding"                  padding missing, or more than needed
//   "Invalid last symbol B, offset I." the last symbol carries non-zero bits
//                                      past the final byte
vyr_core::Result<SecretBytes, std::string> decode(std::string_view text);

}  // namespace vyr_skill::base64
