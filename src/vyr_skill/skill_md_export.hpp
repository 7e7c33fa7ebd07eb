// A skill block written as a SKILL.md file: front matter (name, description,
// version, fingerprint), a level-1 title, the skill's text, one "## Steps"
// section of numbered lines and a level-2 section per other skill child.
// Non-skill children and everything below a child are left out.
#pragma once

#include <string>

#include "vyr_core/model.hpp"

namespace vyr_skill::skill_md_export {

// The SKILL.md text of a skill block of type Skill; the empty string for any
// other block. Cannot fail.
std::string export_skill_md(const vyr_core::Block& block);
std::string export_skill_md(const vyr_core::SkillBlock& skill);

// The heading a child of this type is written under ("Verification",
// "Options", ...); Step children have none of their own ("Steps").
std::string_view heading_for(vyr_core::SkillBlockType type);

// Appends one inline as SKILL.md text: markers of emphasis and strong text
// dropped, code in backticks, links and images in Markdown form, references
// as their bare target.
void inline_to_text(std::string& out, const vyr_core::Inline& inline_);

}  // namespace vyr_skill::skill_md_export
