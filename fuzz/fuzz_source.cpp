// VYR source: parse, then every output format, every analysis, and the skill
// operations that need no key. The first byte chooses infer's threshold.
#include <cstdint>
#include <string>

#include "fuzz_common.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  double min_confidence = data[0] / 255.0;
  std::string_view s(reinterpret_cast<const char*>(data) + 1, size - 1);

  auto parsed = vyr_api::parse(s);
  vyr_fuzz::expect_sane(parsed);
  if (!parsed.has_value()) return 0;  // a legacy source: every other call says the same
  for (std::string_view f : vyr_fuzz::kFormats) vyr_fuzz::expect_sane(vyr_api::compile(s, f));
  // What the parser writes, the JSON IR reader must read back unchanged
  // (a non-finite duration is written as null and comes back absent).
  auto again = vyr_api::render(*parsed, "json");
  if (again.has_value() && *again != *parsed && parsed->find("\"duration\": null") == std::string::npos)
    std::abort();
  vyr_fuzz::expect_sane(vyr_api::lint(s));
  vyr_fuzz::expect_sane(vyr_api::scan(s));
  vyr_fuzz::expect_sane(vyr_api::infer(s, min_confidence));
  vyr_fuzz::expect_sane(vyr_api::hash_skill(s));
  vyr_fuzz::expect_sane(vyr_api::export_skill_md(s));
  return 0;
}
