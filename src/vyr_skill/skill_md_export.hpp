// A skill block written as a SKILL.md file: front matter (name, a
// description always, the format's other keys, and version, fingerprint and
// other attributes as metadata), a level-1 title, the skill's text, its
// children in order (runs of steps as numbered lines under "## Steps", a
// level-2 section per other skill child, other blocks as Markdown), then
// the blocks given to follow it.
#pragma once

#include <span>
#include <string>

#include "vyr_core/model.hpp"

namespace vyr_skill::skill_md_export {

// The SKILL.md text of a skill block of type Skill; the empty string for any
// other block. `after`: blocks written after the skill's own (those that
// follow it in its document, where a VYR source must put the sections of a
// skill). Cannot fail.
std::string export_skill_md(const vyr_core::Block& block);
std::string export_skill_md(const vyr_core::SkillBlock& skill, std::span<const vyr_core::Block> after = {});

// The heading a child of this type is written under ("Verification",
// "Options", ...); Step children have none of their own ("Steps").
std::string_view heading_for(vyr_core::SkillBlockType type);

// Appends one inline as SKILL.md text, in Markdown form: emphasis and strong
// text in their markers, code in backticks, links and images, references
// as their bare target.
void inline_to_text(std::string& out, const vyr_core::Inline& inline_);

}  // namespace vyr_skill::skill_md_export
