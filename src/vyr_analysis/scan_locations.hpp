// The document scan's findings with the place in the source where each one's
// text stands. The scan reads flattened block texts, not the source, so the
// place is found afterwards: every scanned text is anchored in the source by
// its first words, searched forward from the previous text's anchor, and a
// finding's matched pattern is then searched between its text's anchor and
// the next one. A pattern the source does not hold literally (split by
// markup, say) is placed at its text's anchor. Each search is bounded by the
// size of its text, so the whole costs a pass or two over the source beyond
// the scan.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "vyr_core/model.hpp"

namespace vyr_core::scan {

struct LocateOptions {
  // Where the scanned content starts (past a SKILL.md's front matter).
  std::size_t body_start = 0;
  // Whether the top-level blocks' spans are byte ranges of `source` (true
  // for a parsed VYR source, false for an imported one).
  bool spans = true;
};

// The findings of scan_document(doc), in the same order and with the same
// five members, each with line, column, end_line, end_column (1-based,
// columns in code points, end exclusive) and snippet (its source line,
// trimmed to about 160 bytes around the match, control characters as
// spaces), as a pretty JSON array.
std::string scan_locations_json(const Document& doc, std::string_view source, const LocateOptions& options);

}  // namespace vyr_core::scan
