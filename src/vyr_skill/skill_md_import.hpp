// A SKILL.md text read into one skill block: front matter becomes attributes,
// the level-1 title the block's title, the text before the first level-2
// section its content, and each level-2 section a child whose kind follows
// from its heading ("Steps" -> numbered Step blocks, "Verification" ->
// Verify, anything unrecognised -> a Section). A line-based reader of its
// own; section bodies are kept as plain text. Fenced code is honoured: a
// "## " or "# " line inside a closed fence is text, never a heading.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vyr_core/model.hpp"

namespace vyr_skill::skill_md_import {

// One level-2 section of the body: heading and content, both trimmed.
struct MdSection {
  std::string heading;
  std::string content;
};

// A recognised heading as written and the skill type it maps to (step lists
// map to Step).
struct ImportMapping {
  std::string heading;
  vyr_core::SkillBlockType type;
};

struct SkillImportResult {
  vyr_core::Block block;
  std::vector<ImportMapping> mappings;
};

// Any text yields a skill block; cannot fail.
SkillImportResult import_skill_md(std::string_view source);

// Where the body starts in `source`: past the front matter and the line
// breaks after it, or 0 when there is none.
std::size_t body_offset(std::string_view source);

// What a level-2 heading maps to, compared after lower-casing and trimming:
// Step for a step list ("steps", "procedure", "checklist", "instructions"),
// another skill type for the other recognised words, nothing for the rest.
std::optional<vyr_core::SkillBlockType> heading_type(std::string_view heading);

}  // namespace vyr_skill::skill_md_import
