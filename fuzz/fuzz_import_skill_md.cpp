// SKILL.md: import the skill block, then put it in a document and render
// that in the format the option byte chooses. The block's JSON IR must read
// back unchanged: the document the JSON writer makes of it holds the same
// lines, indented two levels deeper. The scan with locations of the same
// text cannot fail either.
#include <cstdint>
#include <string>

#include "fuzz_common.hpp"

namespace {

std::string indented(std::string_view json, std::string_view by) {
  std::string out;
  out.reserve(json.size() + json.size() / 8 + by.size());
  std::size_t pos = 0;
  while (pos <= json.size()) {
    std::size_t nl = json.find('\n', pos);
    out += by;
    if (nl == std::string_view::npos) {
      out += json.substr(pos);
      break;
    }
    out += json.substr(pos, nl + 1 - pos);
    pos = nl + 1;
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  vyr_fuzz::Input in;
  if (!vyr_fuzz::split_options(data, size, in)) return 0;
  auto block = vyr_api::import_skill_md(in.text);
  vyr_fuzz::expect_sane(block);
  vyr_fuzz::expect_utf8(block);
  if (!block.has_value()) vyr_fuzz::fail("SKILL.md import failed");
  std::string doc = "{\"metadata\": {}, \"blocks\": [" + *block + "]}";
  auto json = vyr_api::render(doc, "json");
  std::string expected = "{\n  \"metadata\": {},\n  \"blocks\": [\n" + indented(*block, "    ") + "\n  ]\n}";
  if (!json.has_value() || *json != expected) vyr_fuzz::fail("the imported block does not read back unchanged");
  auto located = vyr_api::scan_locations(in.text, "skill-md");
  if (!located.has_value()) vyr_fuzz::fail("scan_locations failed on a SKILL.md");
  std::string_view format = vyr_fuzz::format_for(in.options);
  if (format != "json") {
    auto out = vyr_api::render(doc, format);
    vyr_fuzz::expect_sane(out);
    vyr_fuzz::expect_utf8(out);
  }
  return 0;
}
