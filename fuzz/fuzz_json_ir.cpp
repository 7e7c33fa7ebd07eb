// JSON IR text: read, then every output format.
#include <cstdint>

#include "fuzz_common.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view s(reinterpret_cast<const char*>(data), size);
  for (std::string_view f : vyr_fuzz::kFormats) {
    auto r = vyr_api::render(s, f);
    vyr_fuzz::expect_sane(r);
    if (!r.has_value()) break;  // unreadable JSON IR: every format says the same
  }
  return 0;
}
