#include "vyr_api/source.hpp"

#include "vyr_parser/parse.hpp"

namespace vyr_api {

ApiResult<vyr_core::Document> parse_source(std::string_view source) {
  auto doc = vyr_parser::parse(source);
  if (!doc)
    return vyr_core::unexpected(
        Error{"Parse error: " + vyr_core::format_parse_errors(doc.error())});
  return std::move(doc).value();
}

ApiResult<const vyr_core::SkillBlock*> skill_block_of(const vyr_core::Document& doc) {
  if (const vyr_core::SkillBlock* s = vyr_core::find_skill_block(doc)) return s;
  return vyr_core::unexpected(Error{"No @skill block found"});
}

}  // namespace vyr_api
