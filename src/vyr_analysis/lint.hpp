// Lint: ten structural checks over a parsed document. Two walks gather the
// facts (ids, claims, evidence, references, empty media, sections, footnotes
// and tables; then definitions and claims for term checks), and the checks
// run over those facts in a fixed order. Every check yields either one
// passing record or one or more failing ones, so the list always covers all
// ten. Lint only reads the document and cannot fail.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vyr_core/model.hpp"

namespace vyr_core::lint {

enum class DocLintCheck {
  ClaimsWithoutEvidence,
  BrokenReferences,
  BrokenEvidenceLinks,
  OrphanedMedia,
  DuplicateIds,
  EmptySections,
  MissingMetadata,
  EmptyFootnotes,
  MalformedTables,
  UndefinedTerms,
};
inline constexpr std::size_t kDocLintCheckCount = 10;

enum class DocLintSeverity { Error, Warning };

// The check's name as written to JSON ("ClaimsWithoutEvidence", ...).
std::string_view check_name(DocLintCheck c);
std::string_view severity_name(DocLintSeverity s);

struct DocLintResult {
  DocLintCheck check;
  bool passed = false;
  DocLintSeverity severity = DocLintSeverity::Warning;
  std::string message;                  // empty on a passing record
  std::optional<std::string> block_id;  // absent on a passing record
  // What a failure names beyond its block, for placing it in the source:
  // the missing id of a reference, the undefined term. Not in the JSON.
  std::optional<std::string> subject;
};

// The words of an inline run as lint reads them: code and footnote text
// included, image alt text and references left out, breaks as one space.
std::string inlines_to_plain_text(const InlineRun& inlines);

// The ten checks' records, in check order.
std::vector<DocLintResult> lint_document(const Document& doc);

// The records as a pretty JSON array of five-member objects (block_id, check,
// message, passed, severity).
std::string write_lint_json(const std::vector<DocLintResult>& results);

}  // namespace vyr_core::lint
