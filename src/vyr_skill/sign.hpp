// Ed25519 keys and signatures over a skill's fingerprint. Keys and signatures
// travel as strict Base64: the private key is the 32-byte seed, the public key
// the 32-byte compressed point, the signature 64 bytes. The signed message is
// the 71 bytes of the "sha256:..." fingerprint. Verification is libsodium's
// strict form: small-order keys and R values and non-canonical encodings
// never verify, so no fixed signature can pass for every skill. Secrets (the
// decoded seed, the expanded key) are wiped before they are dropped.
#pragma once

#include <string>
#include <string_view>

#include "vyr_core/model.hpp"
#include "vyr_core/result.hpp"

namespace vyr_skill::sign {

struct KeyPair {
  std::string private_key_b64;
  std::string public_key_b64;
};

// A fresh seed from the operating system's random source and its public key.
// Error (only if libsodium cannot start): "Cannot initialise libsodium".
vyr_core::Result<KeyPair, std::string> generate_keypair();

// Errors, in the order they are checked: "Invalid private key: <decoder
// message>", "Private key must be 32 bytes".
vyr_core::Result<std::string, std::string> sign_skill(const vyr_core::SkillBlock& skill,
                                                      std::string_view private_key_b64);

// True when the signature holds for the skill's fingerprint, false when it
// does not. Errors, in the order they are checked: "Invalid signature:
// <decoder message>", "Signature must be 64 bytes", "Invalid public key:
// <decoder message>", "Public key must be 32 bytes", "Invalid public key:
// signature error: Cannot decompress Edwards point".
vyr_core::Result<bool, std::string> verify_skill(const vyr_core::SkillBlock& skill, std::string_view signature_b64,
                                                 std::string_view public_key_b64);

// The same keys over any message: the bundle signature signs its own
// domain-separated text rather than a skill fingerprint. `public_key_b64`
// receives the signer's public key, which the caller names in its output.
// Errors as sign_skill.
vyr_core::Result<std::string, std::string> sign_message(std::string_view message, std::string_view private_key_b64,
                                                        std::string* public_key_b64 = nullptr);

// Errors as verify_skill.
vyr_core::Result<bool, std::string> verify_message(std::string_view message, std::string_view signature_b64,
                                                   std::string_view public_key_b64);

}  // namespace vyr_skill::sign
