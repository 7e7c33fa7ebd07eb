// Semantic inference: turns prose blocks into typed semantic blocks when
// their wording is a known cue ("we conclude", a warning that says "must", a
// block quote with a link). Eight fixed rules, each behind the InferRule
// interface with a fixed confidence; a candidate block takes the proposal
// with the highest confidence at or above the threshold (the earlier rule on
// a tie) and is rewritten in place. No statistics, no state between calls.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vyr_core/model.hpp"

namespace vyr_core::infer {

struct InferConfig {
  // Proposals below this confidence do not count. Any value is accepted; one
  // above 0.8, or NaN, lets nothing through.
  double min_confidence = 0.5;
};

using Proposal = std::pair<SemanticBlockType, double>;

// A candidate block as the rules see it: the block, and what several rules
// read of it, worked out on first use and then shared by the rules asked
// after.
class Candidate {
 public:
  explicit Candidate(const Block& block) : block_(block) {}
  const Block& block() const { return block_; }
  // For a paragraph: the start of its plain text, left-trimmed and
  // lower-cased, long enough to decide every cue phrase. Empty otherwise.
  std::string_view cue() const;

 private:
  const Block& block_;
  mutable std::optional<std::string> cue_;
};

// One inference rule. Rules are stateless: the same block always gets the
// same answer.
class InferRule {
 public:
  virtual ~InferRule() = default;
  // The fixed name written to "_vyr_infer_rule" ("paragraph_definition", ...).
  virtual std::string_view name() const = 0;
  // The type this rule proposes for the block, with its confidence, or nothing.
  virtual std::optional<Proposal> try_infer(const Candidate& candidate) const = 0;
};

// The eight rules, in the order they are asked.
std::vector<std::unique_ptr<InferRule>> make_rules();

// True when the run holds a Link, looking inside Emphasis, Strong and
// Footnote as well (Image and Reference are not links).
bool inlines_contain_link(const InlineRun& inlines);
// True when a Paragraph of the list has a link, or a BlockQuote of the list
// does (recursively); blocks of other kinds are not searched.
bool blocks_contain_link(const vyr_core::Vector<vyr_core::Block>& blocks);

// Walks one block list: sections and block quotes are entered first (their
// children annotated before them); block quotes, paragraphs and callouts are
// candidates; everything else, with what is nested in it, is left alone.
void annotate_blocks(vyr_core::Vector<vyr_core::Block>& blocks, const std::vector<std::unique_ptr<InferRule>>& rules,
                     double min_confidence);

// Builds the rules and annotates the document's blocks in place.
void annotate_semantics(Document& doc, const InferConfig& config);

}  // namespace vyr_core::infer
