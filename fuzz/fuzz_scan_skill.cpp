// The skill scan: the text, split into one to four files of a skill by the
// option byte (its fifth bit picks names that make MCP configurations of
// them), scanned whole. The scan cannot fail on any bytes; its output is
// the findings JSON, valid JSON and valid UTF-8 whatever the input held.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "fuzz_common.hpp"

namespace {

constexpr std::string_view kPaths[] = {"SKILL.md", "scripts/run.sh", "references/notes.md", "package.json"};
// The same split with an MCP configuration and agent settings first, read
// for the command lines they hold.
constexpr std::string_view kAgentPaths[] = {".mcp.json", "SKILL.md", ".claude/settings.json", "mcp.json"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  vyr_fuzz::Input in;
  if (!vyr_fuzz::split_options(data, size, in)) return 0;
  const std::size_t parts = 1 + in.options % 4;
  std::vector<std::pair<std::string_view, std::string_view>> files;
  const std::size_t step = in.text.size() / parts + 1;
  for (std::size_t k = 0; k < parts; ++k) {
    const std::size_t begin = std::min(in.text.size(), k * step);
    files.emplace_back((in.options & 0x10) ? kAgentPaths[k] : kPaths[k],
                       in.text.substr(begin, std::min(step, in.text.size() - begin)));
  }
  auto result = vyr_api::scan_skill(files);
  if (!result.has_value()) vyr_fuzz::fail("the skill scan failed");
  if (result->rfind("{\n  \"version\": 1,\n  \"files\": [", 0) != 0) vyr_fuzz::fail("not the findings JSON");
  if (!vyr_fuzz::valid_utf8(*result)) vyr_fuzz::fail("the findings JSON is not valid UTF-8");
  if (!vyr_fuzz::valid_json(*result)) vyr_fuzz::fail("the findings JSON is not valid JSON");
  return 0;
}
