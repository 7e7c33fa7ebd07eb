// Helpers every operation over VYR source shares.
#pragma once

#include <string_view>

#include "vyr_api/api.hpp"
#include "vyr_core/model.hpp"

namespace vyr_api {

// `text` without a leading UTF-8 byte order mark. Editors on some systems
// start every file with one; left in place it would hide a source's metadata
// header, a SKILL.md front matter or a Markdown file's first heading. Every
// operation that takes text passes it through here first.
std::string_view without_bom(std::string_view text);

// parse() of the text without its byte order mark, with a legacy source reported as "Parse error: [...]".
ApiResult<vyr_core::Document> parse_source(std::string_view source);

// The document's skill block, or "No @skill block found".
ApiResult<const vyr_core::SkillBlock*> skill_block_of(const vyr_core::Document& doc);

}  // namespace vyr_api
