// The content fingerprint of a skill: "sha256:" and the lower-case hex
// SHA-256 digest of a canonical text built from the skill's content and its
// nested skill blocks (type names, sorted attribute pairs without "hash",
// content), with CRLF folded to LF and the whole trimmed. The skill's own
// attributes and title, block ids, nested titles and every non-skill block
// stay out of it, so renaming or re-versioning a skill keeps its fingerprint.
#pragma once

#include <string>

#include "vyr_core/model.hpp"

namespace vyr_skill::hash {

// "sha256:" + 64 lower-case hex digits (71 characters). A block that is not a
// skill block hashes the empty text. Cannot fail.
std::string compute_skill_hash(const vyr_core::Block& block);
std::string compute_skill_hash(const vyr_core::SkillBlock& skill);

// Appends the canonical form of one child block (nothing for a non-skill
// block).
void normalize_child(const vyr_core::Block& block, std::string& out);

// Appends one inline the way the fingerprint reads it: link targets and image
// sources are part of the text, code loses its backticks.
void inline_to_text(const vyr_core::Inline& inline_, std::string& out);

}  // namespace vyr_skill::hash
