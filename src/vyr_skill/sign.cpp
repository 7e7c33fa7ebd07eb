// libsodium does the curve work; this file holds the order of checks, the
// messages and the wiping. The message (the fingerprint) is computed only
// after the Base64 and length checks have passed, so a malformed key costs
// no tree walk; whether a public key is a curve point is asked only when
// verification fails.
#include "vyr_skill/sign.hpp"

#include <sodium.h>

#include <algorithm>
#include <optional>

#include "vyr_skill/base64.hpp"
#include "vyr_skill/hash.hpp"
#include "vyr_skill/sodium_ready.hpp"

namespace vyr_skill::sign {

namespace {

using vyr_core::unexpected;

using detail::sodium_ready;

const std::string kNotReady = "Cannot initialise libsodium";

// Wipes a fixed-size secret when it leaves scope, on every path.
template <std::size_t N>
struct Wiped {
  unsigned char bytes[N];
  ~Wiped() { sodium_memzero(bytes, N); }
};

// Whether 32 bytes decode to a point on the curve. Adding the identity makes
// libsodium decode the key and check the curve equation, and nothing more:
// small-order and non-canonical encodings pass here and are left to the
// verification itself.
bool decompresses(const unsigned char* key) {
  unsigned char identity[crypto_core_ed25519_BYTES] = {1};
  unsigned char sum[crypto_core_ed25519_BYTES];
  return crypto_core_ed25519_add(sum, key, identity) == 0;
}

vyr_core::Result<base64::SecretBytes, std::string> private_seed(std::string_view private_key_b64) {
  auto seed = base64::decode(private_key_b64);
  if (!seed) return unexpected("Invalid private key: " + seed.error());
  if (seed->size() != crypto_sign_SEEDBYTES) return unexpected(std::string("Private key must be 32 bytes"));
  return std::move(*seed);
}

std::string sign_with_seed(const base64::SecretBytes& seed, std::string_view message,
                           std::string* public_key_b64 = nullptr) {
  unsigned char public_key[crypto_sign_PUBLICKEYBYTES];
  Wiped<crypto_sign_SECRETKEYBYTES> secret;
  crypto_sign_seed_keypair(public_key, secret.bytes, seed.data());
  unsigned char signature[crypto_sign_BYTES];
  crypto_sign_detached(signature, nullptr, reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                       secret.bytes);
  if (public_key_b64) *public_key_b64 = base64::encode(public_key, sizeof public_key);
  return base64::encode(signature, sizeof signature);
}

// Checks signature and key in order; on success fills `signature` and `key`.
std::optional<std::string> check_inputs(std::string_view signature_b64, std::string_view public_key_b64,
                                        unsigned char* signature, unsigned char* key) {
  auto sig = base64::decode(signature_b64);
  if (!sig) return "Invalid signature: " + sig.error();
  if (sig->size() != crypto_sign_BYTES) return std::string("Signature must be 64 bytes");
  auto pub = base64::decode(public_key_b64);
  if (!pub) return "Invalid public key: " + pub.error();
  if (pub->size() != crypto_sign_PUBLICKEYBYTES) return std::string("Public key must be 32 bytes");
  std::copy(sig->data(), sig->data() + crypto_sign_BYTES, signature);
  std::copy(pub->data(), pub->data() + crypto_sign_PUBLICKEYBYTES, key);
  return std::nullopt;
}

bool verify_with(const unsigned char* signature, const unsigned char* key, std::string_view message) {
  return crypto_sign_verify_detached(signature, reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                                     key) == 0;
}

// The checks of every verification, in order; `message` is called only once
// the signature and key have decoded, so a malformed one costs no tree walk.
template <class MakeMessage>
vyr_core::Result<bool, std::string> verify_message_with(std::string_view signature_b64, std::string_view public_key_b64,
                                                        MakeMessage message) {
  if (!sodium_ready()) return unexpected(kNotReady);
  unsigned char signature[crypto_sign_BYTES];
  unsigned char key[crypto_sign_PUBLICKEYBYTES];
  if (auto err = check_inputs(signature_b64, public_key_b64, signature, key)) return unexpected(std::move(*err));
  if (verify_with(signature, key, message())) return true;
  // Verification decodes the key itself; only a failure needs telling apart
  // a key that is no curve point (an error) from a signature that does not
  // match (false). Checking first would decode every good key twice.
  if (!decompresses(key))
    return unexpected(std::string("Invalid public key: signature error: Cannot decompress Edwards point"));
  return false;
}

}  // namespace

vyr_core::Result<KeyPair, std::string> generate_keypair() {
  if (!sodium_ready()) return unexpected(kNotReady);
  Wiped<crypto_sign_SEEDBYTES> seed;
  Wiped<crypto_sign_SECRETKEYBYTES> secret;
  unsigned char public_key[crypto_sign_PUBLICKEYBYTES];
  randombytes_buf(seed.bytes, sizeof seed.bytes);
  crypto_sign_seed_keypair(public_key, secret.bytes, seed.bytes);
  KeyPair pair;
  base64::encode(pair.private_key_b64, seed.bytes, sizeof seed.bytes);
  base64::encode(pair.public_key_b64, public_key, sizeof public_key);
  return pair;
}

vyr_core::Result<std::string, std::string> sign_skill(const vyr_core::SkillBlock& skill,
                                                      std::string_view private_key_b64) {
  if (!sodium_ready()) return unexpected(kNotReady);
  VYR_TRY(seed, private_seed(private_key_b64));
  return sign_with_seed(*seed, hash::compute_skill_hash(skill));
}

vyr_core::Result<bool, std::string> verify_skill(const vyr_core::SkillBlock& skill, std::string_view signature_b64,
                                                 std::string_view public_key_b64) {
  return verify_message_with(signature_b64, public_key_b64, [&] { return hash::compute_skill_hash(skill); });
}

vyr_core::Result<std::string, std::string> sign_message(std::string_view message, std::string_view private_key_b64,
                                                        std::string* public_key_b64) {
  if (!sodium_ready()) return unexpected(kNotReady);
  auto seed = private_seed(private_key_b64);
  if (!seed) return unexpected(std::move(seed).error());
  return sign_with_seed(*seed, message, public_key_b64);
}

vyr_core::Result<bool, std::string> verify_message(std::string_view message, std::string_view signature_b64,
                                                   std::string_view public_key_b64) {
  return verify_message_with(signature_b64, public_key_b64, [&] { return std::string(message); });
}

}  // namespace vyr_skill::sign
