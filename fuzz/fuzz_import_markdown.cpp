// Markdown: import, then every output format.
#include <cstdint>

#include "fuzz_common.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view s(reinterpret_cast<const char*>(data), size);
  auto ir = vyr_api::import_markdown(s);
  vyr_fuzz::expect_sane(ir);
  if (!ir.has_value()) return 0;
  for (std::string_view f : vyr_fuzz::kFormats) vyr_fuzz::expect_sane(vyr_api::render(*ir, f));
  return 0;
}
