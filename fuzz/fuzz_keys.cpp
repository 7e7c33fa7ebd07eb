// Key and signature decoding: the input is split at its first three NUL
// bytes into a private key, a signature, a public key and, when present, the
// skill source (a fixed skill otherwise). Signing and verifying fail cleanly
// with one of their messages or succeed, never crash. Around the API calls:
// strict Base64 is one-to-one (whatever decodes encodes back to the same
// text), a signature made with a seed verifies with the seed's public key,
// and fails once one bit of it is flipped. The SHA-256 that fingerprints
// skills must agree with libsodium's on the whole input. Every message and
// signature is UTF-8 (a parse error may quote a skill that is not).
#include <sodium.h>

#include <cstdint>
#include <string>

#include "fuzz_common.hpp"
#include "vyr_skill/base64.hpp"
#include "vyr_skill/sha256.hpp"

namespace {

using vyr_fuzz::fail;
namespace b64 = vyr_skill::base64;

constexpr std::string_view kSkill = "@skill[name=x]: X\nDo it.\n@step: One\nFirst.\n@/skill\n";

std::string_view next_part(std::string_view& rest, bool& found) {
  std::size_t nul = rest.find('\0');
  found = nul != std::string_view::npos;
  std::string_view part = rest.substr(0, nul);
  rest = found ? rest.substr(nul + 1) : std::string_view();
  return part;
}

// Decodes strictly; whatever decodes must encode back to the same text.
bool decodes(std::string_view text, b64::SecretBytes* out = nullptr) {
  auto bytes = b64::decode(text);
  if (!bytes.has_value()) {
    const std::string& m = bytes.error();
    vyr_fuzz::expect_utf8(m, "a Base64 decoder message is not valid UTF-8");
    if (m.rfind("Invalid symbol ", 0) != 0 && m.rfind("Invalid input length: ", 0) != 0 &&
        m.rfind("Invalid last symbol ", 0) != 0 && m != "Invalid padding")
      fail("unknown Base64 decoder message");
    return false;
  }
  if (b64::encode(bytes->data(), bytes->size()) != text) fail("Base64 decoding is not one-to-one");
  if (out) *out = std::move(*bytes);
  return true;
}

bool starts_with_any(const std::string& m, std::initializer_list<std::string_view> prefixes) {
  for (std::string_view p : prefixes)
    if (m.rfind(p, 0) == 0) return true;
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  if (vyr_skill::sha256::digest(rest) != vyr_skill::sha256::digest_portable(rest)) fail("SHA-256 paths disagree");
  bool more = false;
  std::string_view priv = next_part(rest, more);
  std::string_view sig = next_part(rest, more);
  std::string_view pub = next_part(rest, more);
  std::string_view skill = more ? rest : kSkill;

  b64::SecretBytes seed;
  bool seed_decodes = decodes(priv, &seed);
  decodes(sig);
  decodes(pub);

  const bool utf8 = vyr_fuzz::valid_utf8(skill);
  auto made = vyr_api::sign_skill(skill, priv);
  vyr_fuzz::expect_sane(made);
  vyr_fuzz::expect_utf8(made, utf8);
  if (!made.has_value() &&
      !starts_with_any(made.error().message, {"Parse error: ", "No @skill block found",
                                              "Invalid private key: ", "Private key must be 32 bytes"}))
    fail("unexpected signing error");
  auto checked = vyr_api::verify_skill(skill, sig, pub);
  vyr_fuzz::expect_sane(checked);
  vyr_fuzz::expect_utf8(checked, utf8);
  if (!checked.has_value() &&
      !starts_with_any(checked.error().message,
                       {"Parse error: ", "No @skill block found", "Invalid signature: ", "Signature must be 64 bytes",
                        "Invalid public key: ", "Public key must be 32 bytes"}))
    fail("unexpected verification error");

  if (!made.has_value()) return 0;
  if (!seed_decodes || seed.size() != crypto_sign_SEEDBYTES) fail("signed with a key that is not a seed");
  unsigned char pk[crypto_sign_PUBLICKEYBYTES];
  unsigned char sk[crypto_sign_SECRETKEYBYTES];
  crypto_sign_seed_keypair(pk, sk, seed.data());
  sodium_memzero(sk, sizeof sk);
  std::string pub_b64 = b64::encode(pk, sizeof pk);
  auto ok = vyr_api::verify_skill(skill, *made, pub_b64);
  vyr_fuzz::expect_utf8(ok, utf8);
  if (!ok.has_value() || !*ok) fail("a fresh signature does not verify with its key");

  b64::SecretBytes raw;
  if (!decodes(*made, &raw) || raw.size() != crypto_sign_BYTES) fail("a signature is not 64 bytes of Base64");
  std::size_t bit = size % (crypto_sign_BYTES * 8);
  raw.data()[bit / 8] ^= static_cast<unsigned char>(1u << (bit % 8));
  auto flipped = vyr_api::verify_skill(skill, b64::encode(raw.data(), raw.size()), pub_b64);
  if (!flipped.has_value() || *flipped) fail("a signature with a flipped bit still verifies");
  return 0;
}
