// Lint: a structural walk and a definitions walk collect facts, then the ten
// checks turn them into records in check order. Membership tests use hash
// sets of views into the document, duplicate ids are found by sorting, so the
// whole pass is O(n log n) in the number of ids and linear in the text.
#include "vyr_core/lint.hpp"

#include <algorithm>
#include <unordered_set>
#include <utility>

#include "vyr_core/json_writer.hpp"
#include "vyr_core/overload.hpp"
#include "vyr_core/unicode.hpp"

namespace vyr_core::lint {

// Name of each check as written in the JSON report; an enum value outside the ten cases gets the
// empty string.
std::string_view check_name(DocLintCheck c) {
  switch (c) {
    case DocLintCheck::ClaimsWithoutEvidence: return "ClaimsWithoutEvidence";
    case DocLintCheck::BrokenReferences: return "BrokenReferences";
    case DocLintCheck::BrokenEvidenceLinks: return "BrokenEvidenceLinks";
    case DocLintCheck::OrphanedMedia: return "OrphanedMedia";
    case DocLintCheck::DuplicateIds: return "DuplicateIds";
    case DocLintCheck::EmptySections: return "EmptySections";
    case DocLintCheck::MissingMetadata: return "MissingMetadata";
    case DocLintCheck::EmptyFootnotes: return "EmptyFootnotes";
    case DocLintCheck::MalformedTables: return "MalformedTables";
    case DocLintCheck::UndefinedTerms: return "UndefinedTerms";
  }
  return "";
}

// Any severity other than Error is named Warning.
std::string_view severity_name(DocLintSeverity s) {
  return s == DocLintSeverity::Error ? "Error" : "Warning";
}

namespace {

// Flattens inlines to their visible text: breaks become one space, images and references add
// nothing, and wrapping inlines contribute their inner text recursively.
void append_plain(std::string& out, const InlineRun& inlines) {
  for (const Inline& in : inlines) {
    std::visit(Overload{
                   [&](const Text& t) { out += t.text; },
                   [&](const InlineCode& c) { out += c.code; },
                   [&](const Emphasis& e) { append_plain(out, e.content); },
                   [&](const Strong& s) { append_plain(out, s.content); },
                   [&](const Link& l) { append_plain(out, l.text); },
                   [&](const Footnote& f) { append_plain(out, f.content); },
                   [&](const SoftBreak&) { out += ' '; },
                   [&](const HardBreak&) { out += ' '; },
                   [&](const Image&) {},
                   [&](const Reference&) {},
               },
               in.base());
  }
}

using OptId = std::optional<std::string_view>;

// The view points into the attributes' id string, so it stays valid only while the document does.
OptId id_of(const Attrs& a) {
  if (a.id) return std::string_view(*a.id);
  return std::nullopt;
}

// ------------------------------------------------------------ structural walk

struct BlockInfo {
  // Views into the document; lint_document turns them into a hash set for reference lookups and a
  // sorted copy for counting repeats.
  std::vector<std::string_view> ids;  // duplicates kept, walk order
  // Claim names are owned strings because a claim without an id gets a made-up name.
  std::vector<std::string> claims;
  std::vector<std::string> evidence;
  // Targets of Reference inlines found at any inline depth in paragraphs, list items, callouts,
  // semantic and skill blocks.
  std::vector<std::string_view> inline_refs;
  std::vector<std::pair<std::string_view, OptId>> empty_media;  // kind name, id
  std::vector<OptId> empty_sections;
  std::size_t empty_footnotes = 0;
  std::vector<OptId> malformed_tables;
  std::vector<std::pair<OptId, std::string_view>> attr_refs;  // carrier id, target
};

// Records reference targets and counts empty footnotes, descending through footnote, emphasis,
// strong and link text.
void collect_inline_refs(const InlineRun& inlines, BlockInfo& info) {
  for (const Inline& in : inlines) {
    if (const auto* r = std::get_if<Reference>(&in.base())) {
      info.inline_refs.push_back(r->target);
    } else if (const auto* f = std::get_if<Footnote>(&in.base())) {
      if (f->content.empty()) ++info.empty_footnotes;
      collect_inline_refs(f->content, info);
    } else if (const auto* e = std::get_if<Emphasis>(&in.base())) {
      collect_inline_refs(e->content, info);
    } else if (const auto* s = std::get_if<Strong>(&in.base())) {
      collect_inline_refs(s->content, info);
    } else if (const auto* l = std::get_if<Link>(&in.base())) {
      collect_inline_refs(l->text, info);
    }
  }
}

// Splits the refs attribute at commas, trims each piece and skips empty ones: a value of a, ,b
// adds the pairs (carrier, a) and (carrier, b).
void collect_refs_from_attrs(const Attrs& attrs, BlockInfo& info) {
  const std::string* refs = attrs.pairs.find("refs");
  if (!refs) return;
  std::string_view rest(*refs);
  while (true) {
    std::size_t comma = rest.find(',');
    std::string_view piece = unicode::trim(rest.substr(0, comma));
    if (!piece.empty()) info.attr_refs.emplace_back(id_of(attrs), piece);
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
}

void add_id(const Attrs& attrs, BlockInfo& info) {
  if (attrs.id) info.ids.push_back(*attrs.id);
}

void collect_block_info(const std::vector<Block>& blocks, std::size_t depth, BlockInfo& info);

// Media count as orphaned only when src is the empty string.
void collect_media(std::string_view kind, const Media& m, BlockInfo& info) {
  add_id(m.attrs, info);
  collect_refs_from_attrs(m.attrs, info);
  if (m.src.empty()) info.empty_media.emplace_back(kind, id_of(m.attrs));
}

// depth counts only enclosing sections: block quotes, lists and skill blocks pass it on unchanged.
void collect_block_info(const std::vector<Block>& blocks, std::size_t depth, BlockInfo& info) {
  for (const Block& b : blocks) {
    std::visit(
        Overload{
            [&](const Section& s) {
              add_id(s.attrs, info);
              collect_refs_from_attrs(s.attrs, info);
              // A section directly in the document (depth 0) may be empty; only nested empty
              // sections are recorded.
              if (depth >= 1 && s.children.empty()) info.empty_sections.push_back(id_of(s.attrs));
              collect_block_info(s.children, depth + 1, info);
            },
            [&](const Paragraph& p) { collect_inline_refs(p.content, info); },
            [&](const SemanticBlock& s) {
              add_id(s.attrs, info);
              if (s.block_type == SemanticBlockType::Claim) {
                // The made-up name uses the number of claims collected so far, named ones
                // included, so an unnamed second claim becomes __anon_claim_1.
                info.claims.push_back(s.attrs.id ? *s.attrs.id
                                                 : "__anon_claim_" + std::to_string(info.claims.size()));
              } else if (s.block_type == SemanticBlockType::Evidence) {
                info.evidence.push_back(s.attrs.id ? *s.attrs.id
                                                   : "__anon_evidence_" +
                                                         std::to_string(info.evidence.size()));
              }
              collect_refs_from_attrs(s.attrs, info);
              collect_inline_refs(s.content, info);
            },
            [&](const Callout& c) {
              add_id(c.attrs, info);
              collect_refs_from_attrs(c.attrs, info);
              collect_inline_refs(c.content, info);
            },
            [&](const Table& t) {
              add_id(t.attrs, info);
              collect_refs_from_attrs(t.attrs, info);
              // No header cells or no body rows is enough to make a table malformed.
              if (t.headers.empty() || t.rows.empty()) info.malformed_tables.push_back(id_of(t.attrs));
            },
            [&](const Figure& m) { collect_media("Figure", m, info); },
            [&](const Audio& m) { collect_media("Audio", m, info); },
            [&](const Video& m) { collect_media("Video", m, info); },
            [&](const CodeBlock& c) { add_id(c.attrs, info); },
            [&](const BlockQuote& q) { collect_block_info(q.content, depth, info); },
            [&](const List& l) {
              // Each item's inline content and nested blocks are scanned at the list's depth.
              for (const ListItem& item : l.items) {
                collect_inline_refs(item.content, info);
                collect_block_info(item.children, depth, info);
              }
            },
            [&](const SkillBlock& s) {
              add_id(s.attrs, info);
              collect_refs_from_attrs(s.attrs, info);
              collect_inline_refs(s.content, info);
              collect_block_info(s.children, depth, info);
            },
            [&](const ThematicBreak&) {},
        },
        b.kind.base());
  }
}

// ------------------------------------------------------------ definitions walk

struct ClaimRef {
  // The id of the claim block, or none if it has no id.
  OptId id;
  // Points into the claim's content in the document, which must outlive the Definitions.
  const InlineRun* content;
};

// Lower-cased defined terms and the claims reached, gathered in one walk for the UndefinedTerms
// check.
struct Definitions {
  std::unordered_set<std::string> terms;  // lower case
  std::vector<ClaimRef> claims;
};

// Returns the content of an Emphasis or Strong inline, or null for any other kind; the term finder
// and UndefinedTerms both treat these as naming a term.
const InlineRun* emphasis_content(const Inline& in) {
  if (const auto* e = std::get_if<Emphasis>(&in.base())) return &e->content;
  if (const auto* s = std::get_if<Strong>(&in.base())) return &s->content;
  return nullptr;
}

// The term is the first emphasized or strong run with non-blank text; failing that, the text
// before the first separator found, trying " is ", " means ", ": " in that order, if non-blank and
// under 100 bytes. *API* is x gives api; X means Y is Z gives x means y, since " is " is tried
// first.
std::optional<std::string> definition_term(const InlineRun& content) {
  for (const Inline& in : content) {
    const InlineRun* inner = emphasis_content(in);
    if (!inner) continue;
    std::string text = inlines_to_plain_text(*inner);
    std::string_view term = unicode::trim(text);
    if (!term.empty()) return unicode::to_lower(term);
  }
  std::string text = inlines_to_plain_text(content);
  for (std::string_view sep : {std::string_view(" is "), std::string_view(" means "), std::string_view(": ")}) {
    std::size_t at = text.find(sep);
    if (at == std::string::npos) continue;
    std::string_view before = unicode::trim(std::string_view(text).substr(0, at));
    if (!before.empty() && before.size() < 100) return unicode::to_lower(before);
  }
  return std::nullopt;
}

// Descends into sections, block quotes and skill blocks only.
void collect_definitions_and_claims(const std::vector<Block>& blocks, Definitions& defs) {
  for (const Block& b : blocks) {
    if (const auto* s = std::get_if<SemanticBlock>(&b.kind.base())) {
      if (s->block_type == SemanticBlockType::Claim) {
        defs.claims.push_back(ClaimRef{id_of(s->attrs), &s->content});
      } else if (s->block_type == SemanticBlockType::Definition) {
        // Definitions with no term found are ignored; a term defined twice is kept once by the
        // set.
        if (auto term = definition_term(s->content)) defs.terms.insert(std::move(*term));
      }
    } else if (const auto* sec = std::get_if<Section>(&b.kind.base())) {
      collect_definitions_and_claims(sec->children, defs);
    } else if (const auto* q = std::get_if<BlockQuote>(&b.kind.base())) {
      collect_definitions_and_claims(q->content, defs);
    } else if (const auto* sk = std::get_if<SkillBlock>(&b.kind.base())) {
      collect_definitions_and_claims(sk->children, defs);
    }
  }
}

// ------------------------------------------------------------ the checks

class Records {
 public:
  // Appends to the caller's vector, which must outlive the Records.
  explicit Records(std::vector<DocLintResult>& out) : out_(out) {}

  // Every failure record has passed false; block_id is copied out of the view when one is given.
  void fail(DocLintCheck check, DocLintSeverity severity, std::string message, OptId block_id) {
    DocLintResult r{check, false, severity, std::move(message), std::nullopt};
    if (block_id) r.block_id = std::string(*block_id);
    out_.push_back(std::move(r));
  }
  // Adds the passing record unless the check has failed since `mark`.
  void pass_unless_failed(DocLintCheck check, std::size_t mark) {
    if (out_.size() == mark) out_.push_back(DocLintResult{check, true, DocLintSeverity::Warning, {}, std::nullopt});
  }
  // Taken before a check runs, so pass_unless_failed can tell whether that check added any
  // failure.
  std::size_t mark() const { return out_.size(); }

 private:
  std::vector<DocLintResult>& out_;
};

// Joins three parts with one allocation, to put a value between message text.
std::string quoted(std::string_view before, std::string_view value, std::string_view after) {
  std::string s;
  s.reserve(before.size() + value.size() + after.size());
  s += before;
  s += value;
  s += after;
  return s;
}

}  // namespace

std::string inlines_to_plain_text(const InlineRun& inlines) {
  std::string out;
  append_plain(out, inlines);
  return out;
}

// Both walks run before any check, so each check reads complete facts; records come out grouped by
// check in a fixed order, each check giving either its failures or one passing record.
std::vector<DocLintResult> lint_document(const Document& doc) {
  BlockInfo info;
  collect_block_info(doc.blocks, 0, info);
  Definitions defs;
  collect_definitions_and_claims(doc.blocks, defs);

  // Views into info.ids, which are views into the document, so doc must stay alive for the whole
  // call.
  std::unordered_set<std::string_view> ids(info.ids.begin(), info.ids.end());

  std::vector<DocLintResult> out;
  Records rec(out);
  const auto W = DocLintSeverity::Warning;
  const auto E = DocLintSeverity::Error;

  std::size_t m = rec.mark();
  // Claims are flagged only when the document has no evidence block at all; then every claim gets
  // a record whose block_id is its name, made-up names included.
  if (!info.claims.empty() && info.evidence.empty()) {
    for (const std::string& claim : info.claims)
      rec.fail(DocLintCheck::ClaimsWithoutEvidence, W,
               quoted("Claim '", claim, "' has no corresponding @evidence block in document"),
               std::string_view(claim));
  }
  rec.pass_unless_failed(DocLintCheck::ClaimsWithoutEvidence, m);

  m = rec.mark();
  // Reference inlines carry no enclosing block id here, so their failures have none.
  for (std::string_view target : info.inline_refs)
    if (!ids.count(target))
      rec.fail(DocLintCheck::BrokenReferences, E,
               quoted("Reference to '", target, "' but no block with that ID exists"), std::nullopt);
  rec.pass_unless_failed(DocLintCheck::BrokenReferences, m);

  m = rec.mark();
  // The block_id is the id of the block whose refs attribute named the target, or none when that
  // block has no id.
  for (const auto& [carrier, target] : info.attr_refs)
    if (!ids.count(target))
      rec.fail(DocLintCheck::BrokenEvidenceLinks, E,
               quoted("refs attribute points to '", target, "' but no block with that ID exists"),
               carrier);
  rec.pass_unless_failed(DocLintCheck::BrokenEvidenceLinks, m);

  m = rec.mark();
  for (const auto& [kind, id] : info.empty_media)
    rec.fail(DocLintCheck::OrphanedMedia, W, quoted("", kind, " block has empty src attribute"), id);
  rec.pass_unless_failed(DocLintCheck::OrphanedMedia, m);

  m = rec.mark();
  {
    // Sorting a copy puts equal ids next to each other: b, a, b, b sorts to a, b, b, b and gives
    // one record, ID 'b' appears 3 times.
    std::vector<std::string_view> sorted = info.ids;
    std::sort(sorted.begin(), sorted.end());
    for (std::size_t i = 0; i < sorted.size();) {
      std::size_t j = i + 1;
      while (j < sorted.size() && sorted[j] == sorted[i]) ++j;
      // Each distinct repeated id gets one record, in sorted order.
      if (j - i >= 2)
        rec.fail(DocLintCheck::DuplicateIds, E,
                 quoted("ID '", sorted[i], "' appears " + std::to_string(j - i) + " times"), sorted[i]);
      i = j;
    }
  }
  rec.pass_unless_failed(DocLintCheck::DuplicateIds, m);

  m = rec.mark();
  for (const OptId& id : info.empty_sections)
    rec.fail(DocLintCheck::EmptySections, W, "Section has no child blocks", id);
  rec.pass_unless_failed(DocLintCheck::EmptySections, m);

  m = rec.mark();
  if (!doc.metadata.find("title"))
    rec.fail(DocLintCheck::MissingMetadata, W, "Document has no 'title' metadata", std::nullopt);
  rec.pass_unless_failed(DocLintCheck::MissingMetadata, m);

  m = rec.mark();
  // All empty footnotes in the document share one record carrying their count.
  if (info.empty_footnotes > 0)
    rec.fail(DocLintCheck::EmptyFootnotes, W,
             std::to_string(info.empty_footnotes) + " empty footnote(s) found", std::nullopt);
  rec.pass_unless_failed(DocLintCheck::EmptyFootnotes, m);

  m = rec.mark();
  for (const OptId& id : info.malformed_tables)
    rec.fail(DocLintCheck::MalformedTables, W, "Table has no headers or no data rows", id);
  rec.pass_unless_failed(DocLintCheck::MalformedTables, m);

  m = rec.mark();
  // Without any claim or any defined term the check passes outright.
  if (!defs.claims.empty() && !defs.terms.empty()) {
    for (const ClaimRef& claim : defs.claims) {
      // Only emphasis and strong inlines directly in the claim's content name terms; each one
      // missing from the definitions once lower-cased gets its own record, quoting the term in its
      // original case.
      for (const Inline& in : *claim.content) {
        const InlineRun* inner = emphasis_content(in);
        if (!inner) continue;
        std::string text = inlines_to_plain_text(*inner);
        std::string_view term = unicode::trim(text);
        if (term.empty() || defs.terms.count(unicode::to_lower(term))) continue;
        rec.fail(DocLintCheck::UndefinedTerms, W,
                 quoted("Claim references term '", term,
                        "' which is not defined in any @definition block"),
                 claim.id);
      }
    }
  }
  rec.pass_unless_failed(DocLintCheck::UndefinedTerms, m);

  return out;
}

std::string write_lint_json(const std::vector<DocLintResult>& results) {
  std::string out;
  // A rough estimate of 160 bytes per pretty-printed record, to avoid regrowing the string.
  out.reserve(64 + results.size() * 160);
  JsonWriter w(out);
  // Keys are written in alphabetical order, and an absent block_id is written as null.
  w.begin_array();
  for (const DocLintResult& r : results) {
    w.begin_object();
    w.key("block_id");
    if (r.block_id) w.string(*r.block_id);
    else w.null();
    w.member("check", check_name(r.check));
    w.member("message", r.message);
    w.key("passed");
    w.boolean(r.passed);
    w.member("severity", severity_name(r.severity));
    w.end_object();
  }
  w.end_array();
  return out;
}

}  // namespace vyr_core::lint
