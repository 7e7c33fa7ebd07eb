// SKILL.md: import the skill block.
#include <cstdint>

#include "fuzz_common.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view s(reinterpret_cast<const char*>(data), size);
  vyr_fuzz::expect_sane(vyr_api::import_skill_md(s));
  return 0;
}
