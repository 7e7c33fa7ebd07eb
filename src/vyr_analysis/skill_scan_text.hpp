// Scanning one text (a file of the bundle, or a payload decoded from one):
// its layout (front matter, fences, comments, headings and their context),
// the signals of the pattern table, and the rules over them. Findings carry
// byte offsets into the text; the caller turns them into lines and columns.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "vyr_analysis/finding.hpp"
#include "vyr_analysis/skill_scan_rules.hpp"

namespace vyr_analysis::skill_scan::detail {

struct LocalEvidence {
  std::size_t begin = 0, end = 0;  // in the scanned text
  std::string note;
  std::string decoded;  // set when the evidence is in decoded text: the excerpt itself
  // Evidence in another file of the skill: its path and position, already known.
  std::string file;
  std::size_t line = 0, column = 0;
};

struct LocalFinding {
  RuleId rule;
  Severity severity;
  std::string message;
  std::size_t begin = 0, end = 0;
  std::vector<LocalEvidence> evidence;
};

enum class TextKind { Markdown, Code, Requirements, PackageJson };

// Scans `text`; `depth` counts the decodings that produced it.
std::vector<LocalFinding> scan_text(std::string_view text, TextKind kind, int depth);

using vyr_analysis::decode_utf8;
using vyr_analysis::excerpt;
using vyr_analysis::Position;
using vyr_analysis::positions;
using vyr_analysis::valid_text;

}  // namespace vyr_analysis::skill_scan::detail
