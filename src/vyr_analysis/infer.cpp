// The eight inference rules and the walk that applies them. Paragraph rules
// look only at the start of the paragraph's lower-cased plain text, so they
// flatten and lower-case a bounded prefix rather than the whole paragraph;
// the callout and block-quote rules read their whole text once. A claimed
// block is replaced in place by a SemanticBlock with the same span.
#include "vyr_analysis/infer.hpp"

#include <algorithm>
#include <cstdio>
#include <span>

#include "vyr_core/overload.hpp"
#include "vyr_core/text.hpp"
#include "vyr_core/unicode.hpp"

namespace vyr_core::infer {

bool inlines_contain_link(const InlineRun& inlines) {
  for (const Inline& in : inlines) {
    const bool found = std::visit(Overload{
                                      [](const Link&) { return true; },
                                      [](const Emphasis& e) { return inlines_contain_link(e.content); },
                                      [](const Strong& s) { return inlines_contain_link(s.content); },
                                      [](const Footnote& f) { return inlines_contain_link(f.content); },
                                      [](const auto&) { return false; },
                                  },
                                  in.base());
    if (found) return true;
  }
  return false;
}

bool blocks_contain_link(const vyr_core::Vector<vyr_core::Block>& blocks) {
  for (const Block& b : blocks) {
    if (const auto* p = std::get_if<Paragraph>(&b.kind.base())) {
      if (inlines_contain_link(p->content)) return true;
    } else if (const auto* q = std::get_if<BlockQuote>(&b.kind.base())) {
      if (blocks_contain_link(q->content)) return true;
    }
  }
  return false;
}

namespace {

// ------------------------------------------------------------ paragraph text

// Plain flattening that stops once `out` holds at least `limit` bytes;
// returns true when the whole run was flattened.
bool flatten_bounded(const InlineRun& run, std::string& out, std::size_t limit) {
  return append_flattened(out, run, kPlainText, limit);
}

// Cue phrases are at most this many bytes; a lower-cased code point is at
// least one byte, so this many code points of the trimmed text decide them.
constexpr std::size_t kCuePoints = 32;

// The start of the paragraph's plain text, left-trimmed and lower-cased: the
// first kCuePoints code points, or all of them when the text is shorter.
// Lower-casing works code point by code point (only final sigma looks at
// its neighbours, and a sigma matches no cue either way), so the prefix of
// the lower-cased text is the lower-cased prefix. The run is flattened to a
// bounded length first, and again with a larger bound when leading white
// space took up the first one. The bound grows geometrically past what was
// read (one Text may overshoot it by far), so the retries cost O(n) in all.
std::string cue_text(const InlineRun& content) {
  for (std::size_t limit = 256;;) {
    std::string flat;
    const bool complete = flatten_bounded(content, flat, limit);
    std::string_view t = unicode::trim_start(flat);
    // Far enough from the cut that no code point we read was truncated.
    if (!complete && t.size() < kCuePoints * 4 + 4) {
      limit = std::max(limit, flat.size()) * 4;
      continue;
    }
    std::size_t end = 0;
    for (std::size_t n = 0; n < kCuePoints && end < t.size(); ++n) end += unicode::char_len(t, end);
    return unicode::to_lower(t.substr(0, end));
  }
}

}  // namespace

std::string_view Candidate::cue() const {
  if (!cue_) {
    const auto* p = std::get_if<Paragraph>(&block_.kind.base());
    cue_ = p ? cue_text(p->content) : std::string();
  }
  return *cue_;
}

namespace {

bool starts_with_any(std::string_view text, std::span<const std::string_view> phrases) {
  for (std::string_view phrase : phrases)
    if (text.starts_with(phrase)) return true;
  return false;
}

// ------------------------------------------------------------ the rules

class BlockquoteWithCitation final : public InferRule {
 public:
  std::string_view name() const override { return "blockquote_with_citation"; }
  std::optional<Proposal> try_infer(const Candidate& candidate) const override {
    const Block& b = candidate.block();
    const auto* q = std::get_if<BlockQuote>(&b.kind.base());
    if (q && blocks_contain_link(q->content)) return Proposal{SemanticBlockType::Evidence, 0.7};
    return std::nullopt;
  }
};

class BlockquoteShortClaim final : public InferRule {
 public:
  std::string_view name() const override { return "blockquote_short_claim"; }
  std::optional<Proposal> try_infer(const Candidate& candidate) const override {
    const Block& b = candidate.block();
    const auto* q = std::get_if<BlockQuote>(&b.kind.base());
    if (!q || blocks_contain_link(q->content)) return std::nullopt;
    // The spaces that join the paragraphs add no sentence marks, so each
    // paragraph's marks are counted on its own text.
    std::size_t marks = 0;
    std::string text;
    for (const Block& child : q->content) {
      const auto* p = std::get_if<Paragraph>(&child.kind.base());
      if (!p) continue;
      text.clear();
      append_inlines_text(text, p->content, TextMode::Plain);
      for (char c : text)
        if (c == '.' || c == '!' || c == '?') ++marks;
      if (marks >= 3) return std::nullopt;
    }
    return Proposal{SemanticBlockType::Claim, 0.55};
  }
};

// The five paragraph rules differ only in their phrases and proposal.
class ParagraphRule final : public InferRule {
 public:
  ParagraphRule(std::string_view name, SemanticBlockType type, double confidence,
                std::span<const std::string_view> phrases)
      : name_(name), type_(type), confidence_(confidence), phrases_(phrases) {}
  std::string_view name() const override { return name_; }
  std::optional<Proposal> try_infer(const Candidate& candidate) const override {
    const Block& b = candidate.block();
    const auto* p = std::get_if<Paragraph>(&b.kind.base());
    if (p && starts_with_any(candidate.cue(), phrases_)) return Proposal{type_, confidence_};
    return std::nullopt;
  }

 private:
  std::string_view name_;
  SemanticBlockType type_;
  double confidence_;
  std::span<const std::string_view> phrases_;
};

constexpr std::string_view kDefinitionPhrases[] = {"we define", "is defined as", "definition:"};
constexpr std::string_view kRecommendationPhrases[] = {"we recommend", "it is recommended"};
constexpr std::string_view kConclusionPhrases[] = {"we conclude", "in conclusion", "therefore"};
constexpr std::string_view kAssumptionPhrases[] = {"we assume", "assuming that"};
constexpr std::string_view kResultPhrases[] = {"the result shows", "results indicate"};

class CalloutRequirement final : public InferRule {
 public:
  std::string_view name() const override { return "callout_requirement"; }
  std::optional<Proposal> try_infer(const Candidate& candidate) const override {
    const Block& b = candidate.block();
    const auto* c = std::get_if<Callout>(&b.kind.base());
    if (!c || c->callout_type != CalloutType::Warning) return std::nullopt;
    const std::string text = unicode::to_lower(inlines_to_text(c->content, TextMode::Plain));
    for (std::string_view word : {"requirement", "must", "shall"})
      if (text.find(word) != std::string::npos) return Proposal{SemanticBlockType::Requirement, 0.6};
    return std::nullopt;
  }
};

// ------------------------------------------------------------ the walk

std::string format_confidence(double c) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.2f", c);
  return buf;
}

InlineRun take_content(BlockKind& kind) {
  InlineRun content;
  std::visit(Overload{
                 [&](Paragraph& p) { content = std::move(p.content); },
                 [&](Callout& c) { content = std::move(c.content); },
                 [&](BlockQuote& q) {
                   for (Block& child : q.content) {
                     auto* p = std::get_if<Paragraph>(&child.kind.base());
                     if (!p) continue;
                     if (!content.empty()) content.emplace_back(SoftBreak{});
                     content.insert(content.end(), std::make_move_iterator(p->content.begin()),
                                    std::make_move_iterator(p->content.end()));
                   }
                 },
                 [](auto&) {},
             },
             kind.base());
  return content;
}

void consider(Block& b, const std::vector<std::unique_ptr<InferRule>>& rules, double min_confidence) {
  std::optional<Proposal> best;
  const InferRule* winner = nullptr;
  const Candidate candidate(b);
  for (const auto& rule : rules) {
    std::optional<Proposal> p = rule->try_infer(candidate);
    // NaN compares false both ways, so a NaN threshold admits nothing.
    if (!p || !(p->second >= min_confidence)) continue;
    if (!best || p->second > best->second) {
      best = p;
      winner = rule.get();
    }
  }
  if (!best) return;
  SemanticBlock sem;
  sem.block_type = best->first;
  sem.attrs.pairs.set("_vyr_inferred", "true");
  sem.attrs.pairs.set("_vyr_confidence", format_confidence(best->second));
  sem.attrs.pairs.set("_vyr_infer_rule", winner->name());
  sem.content = take_content(b.kind);
  b.kind = std::move(sem);
}

}  // namespace

std::vector<std::unique_ptr<InferRule>> make_rules() {
  std::vector<std::unique_ptr<InferRule>> rules;
  rules.reserve(8);
  rules.push_back(std::make_unique<BlockquoteWithCitation>());
  rules.push_back(std::make_unique<BlockquoteShortClaim>());
  rules.push_back(
      std::make_unique<ParagraphRule>("paragraph_definition", SemanticBlockType::Definition, 0.8, kDefinitionPhrases));
  rules.push_back(std::make_unique<ParagraphRule>("paragraph_recommendation", SemanticBlockType::Recommendation, 0.75,
                                                  kRecommendationPhrases));
  rules.push_back(
      std::make_unique<ParagraphRule>("paragraph_conclusion", SemanticBlockType::Conclusion, 0.75, kConclusionPhrases));
  rules.push_back(
      std::make_unique<ParagraphRule>("paragraph_assumption", SemanticBlockType::Assumption, 0.7, kAssumptionPhrases));
  rules.push_back(std::make_unique<ParagraphRule>("paragraph_result", SemanticBlockType::Result, 0.65, kResultPhrases));
  rules.push_back(std::make_unique<CalloutRequirement>());
  return rules;
}

void annotate_blocks(vyr_core::Vector<vyr_core::Block>& blocks, const std::vector<std::unique_ptr<InferRule>>& rules,
                     double min_confidence) {
  for (Block& b : blocks) {
    if (auto* s = std::get_if<Section>(&b.kind.base())) {
      annotate_blocks(s->children, rules, min_confidence);
    } else if (auto* q = std::get_if<BlockQuote>(&b.kind.base())) {
      annotate_blocks(q->content, rules, min_confidence);
      consider(b, rules, min_confidence);
    } else if (std::holds_alternative<Paragraph>(b.kind.base()) || std::holds_alternative<Callout>(b.kind.base())) {
      consider(b, rules, min_confidence);
    }
  }
}

void annotate_semantics(Document& doc, const InferConfig& config) {
  const auto rules = make_rules();
  annotate_blocks(doc.blocks, rules, config.min_confidence);
}

}  // namespace vyr_core::infer
