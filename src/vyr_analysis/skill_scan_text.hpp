// Scanning one text (a file of the bundle, or a payload decoded from one):
// its layout (front matter, fences, comments, headings and their context),
// the signals of the pattern table, and the rules over them. Findings carry
// byte offsets into the text; the caller turns them into lines and columns.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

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

// A one-line excerpt of `text` around [begin, end): at most about 160
// bytes, cut at UTF-8 boundaries, invalid bytes replaced, trimmed.
std::string excerpt(std::string_view text, std::size_t begin, std::size_t end);

struct Position {
  std::size_t line = 1, column = 1;
};

// Lines and columns (1-based; columns in code points) of the given offsets,
// sorted ascending, by one sweep over the text.
std::vector<Position> positions(std::string_view text, const std::vector<std::size_t>& offsets_sorted);

// `text` with every byte that does not begin valid UTF-8 replaced by U+FFFD:
// messages and decoded payloads carry bytes of the skill, which need not be
// UTF-8, and the findings JSON always is.
std::string valid_text(std::string_view text);

}  // namespace vyr_analysis::skill_scan::detail
