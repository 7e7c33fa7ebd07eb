// The behavioural scan of a whole skill: every file of the bundle (SKILL.md
// with its front matter, fenced code and comments; scripts; references;
// configs) read as the bytes it holds. Rules look for what a hostile skill
// does rather than for words: secrets or the environment flowing to the
// network, remote code, encoded payloads (decoded and scanned again), reverse
// shells and persistence, directives aimed at the agent, look-alike package
// names. Context (set-up prose, known installers, the skill's own folders,
// text that describes an attack) lowers a finding without hiding its twin.
//
// The result is the versioned findings JSON described in
// docs/findings-format.md. Every pass is linear in the total input size.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vyr_analysis::skill_scan {

struct SkillFile {
  std::string_view path;  // relative to the skill's folder, '/'-separated
  std::string_view data;  // the file's bytes (UTF-8 expected, not required)
};

// The findings JSON of one skill. Files are reported in byte order of path.
std::string scan_skill_json(std::vector<SkillFile> files);

}  // namespace vyr_analysis::skill_scan
