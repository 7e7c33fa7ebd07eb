/*
 * Computes the SHA-256 of a byte string. On x86-64 builds with GCC or Clang it uses the CPU's SHA
 * instructions when CPUID reports them, and libsodium otherwise. digest makes that choice once.
 * The fast path compresses whole 64-byte blocks straight from the input, then pads the tail in a
 * local buffer and compresses one or two more blocks.
 */
#include "vyr_skill/sha256.hpp"

#include <sodium.h>

#include <cstdint>
#include <cstring>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
// Set only for x86-64 with GCC or Clang, whose cpuid.h and target attribute the fast path needs;
// elsewhere digest always goes to libsodium.
#define VYR_SHA_NI 1
#include <cpuid.h>
#include <immintrin.h>
#endif

namespace vyr_skill::sha256 {

Digest digest_portable(std::string_view data) {
  Digest out;
  crypto_hash_sha256(out.data(), reinterpret_cast<const unsigned char*>(data.data()), data.size());
  return out;
}

#ifdef VYR_SHA_NI

namespace {

// The SHA-256 round constants, read four per group of rounds; alignas(16) is required because
// compress loads them with the aligned _mm_load_si128.
alignas(16) constexpr std::uint32_t kRound[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

// The compress intrinsics need SHA (leaf 7 subleaf 0, EBX bit 29), SSSE3 (leaf 1, ECX bit 9) and
// SSE4.1 (ECX bit 19); an unsupported CPUID leaf counts as no.
bool has_sha_extensions() {
  unsigned a, b, c, d;
  if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
  const bool ssse3 = c & (1u << 9), sse41 = c & (1u << 19);
  if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return false;
  const bool sha = b & (1u << 29);
  return ssse3 && sse41 && sha;
}

// Compresses `blocks` 64-byte blocks into `state` (a..h). The message
// schedule is kept as four vectors of four words, each new one made from
// the four before it; the state as the two halves the instructions take,
// ABEF and CDGH.
__attribute__((target("sha,sse4.1,ssse3"))) void compress(std::uint32_t state[8], const unsigned char* p,
                                                          std::size_t blocks) {
  // Reverses the bytes of each 32-bit word, because SHA-256 reads message words big-endian but the
  // load is little-endian.
  const __m128i byte_swap = _mm_set_epi64x(0x0c0d0e0f08090a0bLL, 0x0405060700010203LL);
  __m128i tmp = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state)), 0xB1);     // CDAB
  __m128i s1 = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state + 4)), 0x1B);  // EFGH
  __m128i s0 = _mm_alignr_epi8(tmp, s1, 8);                                                            // ABEF
  s1 = _mm_blend_epi16(s1, tmp, 0xF0);                                                                 // CDGH

  for (; blocks > 0; --blocks, p += 64) {
    const __m128i abef = s0, cdgh = s1;
    __m128i w[4];
    for (int k = 0; k < 16; ++k) {
      __m128i& x = w[k % 4];
      if (k < 4) {
        x = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k)), byte_swap);
      } else {
        // Here x still holds group k-4, w[(k+1)%4] group k-3, w[(k+2)%4] group k-2 and prev group
        // k-1, so x can be overwritten in place; the alignr supplies the W[t-7] words.
        const __m128i& prev = w[(k + 3) % 4];
        x = _mm_sha256msg1_epu32(x, w[(k + 1) % 4]);
        x = _mm_add_epi32(x, _mm_alignr_epi8(prev, w[(k + 2) % 4], 4));
        x = _mm_sha256msg2_epu32(x, prev);
      }
      // Four rounds per iteration: rnds2 takes two words, so the 0x0E shuffle moves the upper two
      // down for the second call.
      __m128i msg = _mm_add_epi32(x, _mm_load_si128(reinterpret_cast<const __m128i*>(kRound + 4 * k)));
      s1 = _mm_sha256rnds2_epu32(s1, s0, msg);
      msg = _mm_shuffle_epi32(msg, 0x0E);
      s0 = _mm_sha256rnds2_epu32(s0, s1, msg);
    }
    s0 = _mm_add_epi32(s0, abef);
    s1 = _mm_add_epi32(s1, cdgh);
  }

  // Undoes the ABEF/CDGH split so state is back in a..h order for the next call and the output.
  tmp = _mm_shuffle_epi32(s0, 0x1B);    // FEBA
  s1 = _mm_shuffle_epi32(s1, 0xB1);     // DCHG
  s0 = _mm_blend_epi16(tmp, s1, 0xF0);  // DCBA
  s1 = _mm_alignr_epi8(s1, tmp, 8);     // HGFE
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state), s0);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state + 4), s1);
}

Digest digest_sha_ni(std::string_view data) {
  std::uint32_t state[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                            0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  const auto* p = reinterpret_cast<const unsigned char*>(data.data());
  const std::size_t n = data.size();
  // For n below 64 this compresses nothing.
  compress(state, p, n / 64);

  // The tail, the 0x80 marker and the bit length, in one or two blocks.
  unsigned char last[128] = {};
  const std::size_t rest = n % 64;
  if (rest) std::memcpy(last, p + n - rest, rest);
  last[rest] = 0x80;
  // The marker and the 8-byte length need 9 bytes: rest=55 fits one block (55+1+8=64), rest=56
  // needs a second.
  const std::size_t tail = rest < 56 ? 64 : 128;
  const std::uint64_t bits = static_cast<std::uint64_t>(n) * 8;
  // The bit count goes big-endian into the final 8 bytes of the last block.
  for (int i = 0; i < 8; ++i) last[tail - 1 - i] = static_cast<unsigned char>(bits >> (8 * i));
  compress(state, last, tail / 64);

  Digest out;
  for (int i = 0; i < 8; ++i)
    for (int j = 0; j < 4; ++j) out[4 * i + j] = static_cast<unsigned char>(state[i] >> (24 - 8 * j));
  return out;
}

}  // namespace

Digest digest(std::string_view data) {
  // A static local, so CPUID runs once, on the first call.
  static const bool fast = has_sha_extensions();
  return fast ? digest_sha_ni(data) : digest_portable(data);
}

#else

Digest digest(std::string_view data) { return digest_portable(data); }

#endif

}  // namespace vyr_skill::sha256
