/*
 * Turns raw source text into a parsed document for the API operations. A leading UTF-8 byte order
 * mark is stripped before parsing. On failure the Error's message lists every parse error, and its
 * place gives the first error's offset, line and column in the text as given. skill_block_of then
 * turns a missing @skill block into an error.
 */
#include "vyr_api/source.hpp"

#include <algorithm>

#include "vyr_analysis/finding.hpp"
#include "vyr_parser/parse.hpp"

namespace vyr_api {

std::string_view without_bom(std::string_view text) {
  constexpr std::string_view kBom = "\xEF\xBB\xBF";
  if (text.substr(0, kBom.size()) == kBom) text.remove_prefix(kBom.size());
  return text;
}

ApiResult<vyr_core::Document> parse_source(std::string_view source) {
  const std::string_view text = without_bom(source);
  auto doc = vyr_parser::parse(text);
  if (!doc) {
    Error e{"Parse error: " + vyr_core::format_parse_errors(doc.error()), {}};
    if (!doc.error().empty()) {
      // The place counts from the text as given, byte order mark included.
      const std::size_t at = std::min(doc.error().front().at, text.size()) + (source.size() - text.size());
      const vyr_analysis::Position p = vyr_analysis::positions(source, {at}).front();
      e.place = Error::Place{at, p.line, p.column};
    }
    return vyr_core::unexpected(std::move(e));
  }
  return std::move(doc).value();
}

ApiResult<const vyr_core::SkillBlock*> skill_block_of(const vyr_core::Document& doc) {
  if (const vyr_core::SkillBlock* s = vyr_core::find_skill_block(doc)) return s;
  return vyr_core::unexpected(Error{"No @skill block found"});
}

}  // namespace vyr_api
