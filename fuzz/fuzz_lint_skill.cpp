// The skill format checks: the text is SKILL.md, beside zero to three other
// files of the folder; the option byte chooses how many, whether the folder
// name is given and whether the file list is said to be complete. The checks
// cannot fail on any bytes; the output is the findings JSON, valid UTF-8.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "fuzz_common.hpp"

namespace {

constexpr std::string_view kOthers[] = {"scripts/run.sh", "references/api.md", "assets/logo.png"};

bool valid_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (len == 0 || i + len > s.size()) return false;
    for (std::size_t k = 1; k < len; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    i += len;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  vyr_fuzz::Input in;
  if (!vyr_fuzz::split_options(data, size, in)) return 0;
  std::vector<std::pair<std::string_view, std::string_view>> files{{"SKILL.md", in.text}};
  for (std::size_t k = 0; k < (in.options & 3u); ++k) files.emplace_back(kOthers[k], "x");
  const std::string_view folder = (in.options & 4u) ? "demo" : "";
  std::optional<bool> complete;
  if (in.options & 8u) complete = (in.options & 16u) != 0;
  auto result = vyr_api::lint_skill(files, folder, complete);
  if (!result.has_value()) vyr_fuzz::fail("the format checks failed");
  if (result->rfind("{\n  \"version\": 1,\n  \"files\": [", 0) != 0) vyr_fuzz::fail("not the findings JSON");
  if (!valid_utf8(*result)) vyr_fuzz::fail("the findings JSON is not valid UTF-8");
  return 0;
}
