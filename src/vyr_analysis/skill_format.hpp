// The format checks of a SKILL.md folder: front matter present and closed and
// readable; name, description, compatibility, metadata and allowed-tools as
// the Agent Skills format wants them; unknown keys; links and mentioned
// paths (scripts/run.sh) that name no file of the folder; an over-long body.
// Each check has a stable id (SKL001...) and a severity; the result is the
// findings JSON of the skill scan (docs/findings-format.md), every finding in
// SKILL.md with its line and column.
//
// The front matter is read by a YAML subset reader of its own: block maps
// and sequences by indentation, plain, quoted and block scalars, flow
// collections, comments. It reads each line a bounded number of times and
// keeps no recursion, so any bytes are linear and safe.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "vyr_analysis/skill_scan.hpp"

namespace vyr_analysis::skill_format {

using skill_scan::SkillFile;

// The findings JSON of the format checks of one skill. `files` is the
// skill's files by folder-relative path and must hold "SKILL.md"; `folder`
// is the skill folder's name (empty: no name comparison); with
// `check_links`, `files` is taken as the whole folder and links and
// mentioned paths that name no file of it are reported.
std::string lint_skill(std::vector<SkillFile> files, std::string_view folder, bool check_links);

}  // namespace vyr_analysis::skill_format
