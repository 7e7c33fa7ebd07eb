// Security scan: literal pattern tests over the text of every block, looking
// for the risks of agent skills (hidden Unicode, prompt injection, dangerous
// tools, external fetches, privilege escalation, data exfiltration). Each
// text runs through six stages in a fixed order; the findings are then sorted
// stably from Critical down. The scan only reads the document and cannot fail.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vyr_core/json_writer.hpp"
#include "vyr_core/model.hpp"

namespace vyr_core::scan {

// Ascending; the scan never produces Info.
enum class Severity { Info, Low, Medium, High, Critical };

std::string_view severity_name(Severity s);

struct SecurityFinding {
  std::string message;
  std::optional<std::string> block_id;
  std::string_view rule;                      // a fixed text: "prompt-injection", ...
  std::optional<std::string_view> owasp_ref;  // a fixed text: "AST10:SkillInjection", ...
  Severity severity = Severity::Low;
  // What matched, for locating the finding in the source: a pattern of the
  // tables (compared with ASCII case folded when `folded`), or, for hidden
  // Unicode, the code point. Not part of the JSON.
  std::string_view needle;
  bool folded = false;
  char32_t code_point = 0;
};

// One text the walk handed to scan_text: the first words of its first line
// (what the source most likely holds literally), its size, the findings it
// produced ([first, last) of the findings vector) and the top-level block it
// belongs to.
struct ScannedText {
  std::string key;
  std::size_t size = 0;
  std::size_t first = 0;
  std::size_t last = 0;
  std::size_t top = 0;
};

// The text every block offers the scan:
//   Paragraph         its content
//   Section           its title
//   SemanticBlock,
//   SkillBlock        the title (when it flattens to something) and the
//                     content, joined by a line feed
//   Callout           its content
//   CodeBlock         its code
//   Table             the caption (when present), every header cell and
//                     every row cell, joined by line feeds
//   Figure, Audio,
//   Video             the caption and the alt text (each when present),
//                     joined by a line feed
// Inline runs are flattened in Plain mode. A list has no text of its own:
// each item's content is a text of its own, without a block id, followed by
// the blocks nested in that item. Block quotes have no text either.

// Runs the six stages over one text and appends the findings.
void scan_text(std::string_view text, std::optional<std::string_view> block_id, std::vector<SecurityFinding>& findings);

// Scans the blocks in order, each block's own text before its children.
void scan_blocks(std::span<const Block> blocks, std::vector<SecurityFinding>& findings);

// The same walk over a document's top-level blocks, recording every text.
void scan_blocks(std::span<const Block> blocks, std::vector<SecurityFinding>& findings,
                 std::vector<ScannedText>& texts);

// The findings of the whole document, sorted stably from Critical to Low.
std::vector<SecurityFinding> scan_document(const Document& doc);

// The findings as a pretty JSON array of five-member objects (block_id,
// message, owasp_ref, rule, severity).
std::string write_scan_json(const std::vector<SecurityFinding>& findings);

// Where a finding stands in its source, for the located form of the record.
struct FindingPlace {
  std::uint64_t line = 1, column = 1, end_line = 1, end_column = 1;
  std::string_view snippet;
};

// One finding's object: the five members, with the place's five members
// among them in key order when `place` is given.
void write_finding(JsonWriter& w, const SecurityFinding& f, const FindingPlace* place = nullptr);

}  // namespace vyr_core::scan
