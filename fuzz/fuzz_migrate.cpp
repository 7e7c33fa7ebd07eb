// Syntax migration: any text in; migrating the result again changes nothing.
#include <cstdint>

#include "fuzz_common.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view s(reinterpret_cast<const char*>(data), size);
  auto once = vyr_api::migrate_syntax(s);
  vyr_fuzz::expect_sane(once);
  if (!once.has_value()) return 0;
  auto twice = vyr_api::migrate_syntax(*once);
  if (twice.has_value() && *twice != *once) std::abort();
  return 0;
}
