#include "vyr_api/source.hpp"

#include "vyr_parser/parse.hpp"

namespace vyr_api {

std::string_view without_bom(std::string_view text) {
  constexpr std::string_view kBom = "\xEF\xBB\xBF";
  if (text.substr(0, kBom.size()) == kBom) text.remove_prefix(kBom.size());
  return text;
}

ApiResult<vyr_core::Document> parse_source(std::string_view source) {
  auto doc = vyr_parser::parse(without_bom(source));
  if (!doc) return vyr_core::unexpected(Error{"Parse error: " + vyr_core::format_parse_errors(doc.error())});
  return std::move(doc).value();
}

ApiResult<const vyr_core::SkillBlock*> skill_block_of(const vyr_core::Document& doc) {
  if (const vyr_core::SkillBlock* s = vyr_core::find_skill_block(doc)) return s;
  return vyr_core::unexpected(Error{"No @skill block found"});
}

}  // namespace vyr_api
