// SHA-256 of a byte string. On processors with the SHA extensions (most
// x86-64 processors made since 2017) the compression runs on them, about
// twenty times fewer instructions than libsodium's portable code, which the
// fingerprint of a skill would otherwise spend as much time in as in
// parsing the skill; elsewhere libsodium computes it.
#pragma once

#include <array>
#include <string_view>

namespace vyr_skill::sha256 {

using Digest = std::array<unsigned char, 32>;

Digest digest(std::string_view data);

// libsodium's implementation, always: the reference the fast path must agree with.
Digest digest_portable(std::string_view data);

}  // namespace vyr_skill::sha256
