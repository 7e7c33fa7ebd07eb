// HTML: import in the mode the first byte chooses, then every output format.
#include <cstdint>

#include "fuzz_common.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  bool strip = data[0] & 1;
  std::string_view s(reinterpret_cast<const char*>(data) + 1, size - 1);
  auto ir = strip ? vyr_api::clean_html(s) : vyr_api::import_html(s, false);
  vyr_fuzz::expect_sane(ir);
  if (!ir.has_value()) return 0;
  for (std::string_view f : vyr_fuzz::kFormats) {
    auto r = vyr_api::render(*ir, f);
    vyr_fuzz::expect_sane(r);
  }
  return 0;
}
