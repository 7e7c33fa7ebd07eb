// Key and signature decoding: the input is split into a private key, a
// signature and a public key at the first two NUL bytes; signing and
// verifying a fixed skill must fail cleanly or succeed, never crash.
#include <cstdint>

#include "fuzz_common.hpp"

namespace {
constexpr std::string_view kSkill = "@skill[name=x]: X\nDo it.\n@step: One\nFirst.\n@/skill\n";
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view s(reinterpret_cast<const char*>(data), size);
  std::size_t a = s.find('\0');
  std::string_view priv = s.substr(0, a);
  std::string_view rest = a == std::string_view::npos ? std::string_view() : s.substr(a + 1);
  std::size_t b = rest.find('\0');
  std::string_view sig = rest.substr(0, b);
  std::string_view pub = b == std::string_view::npos ? std::string_view() : rest.substr(b + 1);
  vyr_fuzz::expect_sane(vyr_api::sign_skill(kSkill, priv));
  vyr_fuzz::expect_sane(vyr_api::verify_skill(kSkill, sig, pub));
  return 0;
}
