// Helpers every operation over VYR source shares.
#pragma once

#include <string_view>

#include "vyr_api/api.hpp"
#include "vyr_core/model.hpp"

namespace vyr_api {

// parse(), with a legacy source reported as "Parse error: [...]".
ApiResult<vyr_core::Document> parse_source(std::string_view source);

// The document's skill block, or "No @skill block found".
ApiResult<const vyr_core::SkillBlock*> skill_block_of(const vyr_core::Document& doc);

}  // namespace vyr_api
