// Lint: a structural walk and a definitions walk collect facts, then the ten
// checks turn them into records in check order. Membership tests use hash
// sets of views into the document, duplicate ids are found by sorting, so the
// whole pass is O(n log n) in the number of ids and linear in the text.
#include "vyr_analysis/lint.hpp"

#include <algorithm>
#include <unordered_set>
#include <utility>

#include "vyr_core/json_writer.hpp"
#include "vyr_core/names.hpp"
#include "vyr_core/overload.hpp"
#include "vyr_core/text.hpp"
#include "vyr_core/unicode.hpp"

namespace vyr_core::lint {

namespace {

// Names are indexed by the check's enumeration value, so their order must follow DocLintCheck:
// index 0 is ClaimsWithoutEvidence, index 4 DuplicateIds, index 9 UndefinedTerms. They are the
// same strings as the names of the rules VYR001 to VYR010, and write_lint_json writes them as each
// record's "check".
constexpr auto kCheckNames = name_table<kDocLintCheckCount>(
    "ClaimsWithoutEvidence", "BrokenReferences", "BrokenEvidenceLinks", "OrphanedMedia", "DuplicateIds",
    "EmptySections", "MissingMetadata", "EmptyFootnotes", "MalformedTables", "UndefinedTerms");

}  // namespace

// Converts the enumerator to its position and reads the table, so DocLintCheck::MalformedTables,
// which is 8, yields "MalformedTables".
std::string_view check_name(DocLintCheck c) { return kCheckNames[static_cast<std::size_t>(c)]; }

// Only Error is named "Error"; any other value, that is Warning, yields "Warning".
std::string_view severity_name(DocLintSeverity s) { return s == DocLintSeverity::Error ? "Error" : "Warning"; }

namespace {

// The words lint reads: code and footnote text included, image alt text and
// references left out, breaks as one space.
constexpr FlattenPolicy kLintWords =
    flatten_policy(shape::kField, shape::kField, shape::kField, shape::kField, shape::kField, shape::kNothing,
                   shape::kNothing, shape::kField, shape::write(" "), shape::write(" "));

using OptId = std::optional<std::string_view>;

// The view points into the Attrs' own id string, so it is valid only as long as the document that
// owns those attributes; BlockInfo and ClaimRef both hold such views.
OptId id_of(const Attrs& a) {
  if (a.id) return std::string_view(*a.id);
  return std::nullopt;
}

// The block's id, or `anon` and the count of blocks named so far.
std::string id_or(const Attrs& a, std::string_view anon, std::size_t n) {
  // A named block keeps its own id even when other claims or evidence blocks are anonymous.
  if (a.id) return std::string(*a.id);
  // n is the count of entries already in the caller's list, named ones included: after one named
  // claim, an anonymous claim becomes "__anon_claim_1", while the first claim of a document, if
  // anonymous, becomes "__anon_claim_0".
  return std::string(anon) + std::to_string(n);
}

// ------------------------------------------------------------ structural walk

struct BlockInfo {
  // Views into the document; a set would lose the repeats that duplicate_ids counts.
  std::vector<std::string_view> ids;  // duplicates kept, walk order
  // Owned strings rather than views, because an anonymous claim's name is built here and exists
  // nowhere in the document. ClaimsWithoutEvidence reports these names as block ids.
  std::vector<std::string> claims;
  // The checks read only whether this is empty; anonymous evidence still gets a name, so every
  // evidence block adds an entry.
  std::vector<std::string> evidence;
  // One entry per Reference inline, so a target referenced three times appears three times and can
  // fail three times.
  std::vector<std::string_view> inline_refs;
  std::vector<std::pair<std::string_view, OptId>> empty_media;  // kind name, id
  // Ids of nested sections with no children; a section without an id is kept as nullopt so it is
  // still reported.
  std::vector<OptId> empty_sections;
  // A bare count: footnotes carry no id, so EmptyFootnotes can report only a number.
  std::size_t empty_footnotes = 0;
  // Ids of tables missing headers, data rows or both; nullopt for a table without an id.
  std::vector<OptId> malformed_tables;
  std::vector<std::pair<OptId, std::string_view>> attr_refs;  // carrier id, target
};

// Walks one inline run depth first, descending only into footnote content, emphasis, strong and
// link text; a reference inside any other inline kind is not seen.
void collect_inline_refs(const InlineRun& inlines, BlockInfo& info) {
  for (const Inline& in : inlines) {
    if (const auto* r = std::get_if<Reference>(&in.base())) {
      info.inline_refs.push_back(r->target);
    } else if (const auto* f = std::get_if<Footnote>(&in.base())) {
      // An empty footnote is counted here; the recursive call on its empty content then adds
      // nothing.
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

// Splits the "refs" attribute on commas and trims each piece, so "a, ,b" yields "a" and "b": rest
// "a, ,b" gives "a", rest " ,b" gives a blank piece that is skipped, and rest "b" has no comma and
// ends the loop. Each target is paired with the carrier's own id, which may be absent.
void collect_refs_from_attrs(const Attrs& attrs, BlockInfo& info) {
  const String* refs = attrs.pairs.find("refs");
  if (!refs) return;
  std::string_view rest(*refs);
  while (true) {
    std::size_t comma = rest.find(',');
    // With no comma left, comma is npos and substr takes the whole remainder, so the last piece is
    // handled before the break below.
    std::string_view piece = unicode::trim(rest.substr(0, comma));
    if (!piece.empty()) info.attr_refs.emplace_back(id_of(attrs), piece);
    if (comma == std::string_view::npos) break;
    // Drops the piece and its comma; a trailing comma leaves an empty rest whose blank piece is
    // skipped on the next turn.
    rest.remove_prefix(comma + 1);
  }
}

void add_id(const Attrs& attrs, BlockInfo& info) {
  if (attrs.id) info.ids.push_back(*attrs.id);
}

void collect_block_info(const Vector<Block>& blocks, std::size_t depth, BlockInfo& info);

// Shared by the three media kinds; kind is the name put into the OrphanedMedia message, such as
// "Video".
void collect_media(std::string_view kind, const Media& m, BlockInfo& info) {
  add_id(m.attrs, info);
  collect_refs_from_attrs(m.attrs, info);
  if (m.src.empty()) info.empty_media.emplace_back(kind, id_of(m.attrs));
}

// depth counts only section nesting: block quotes, list items and skill blocks pass it on
// unchanged, so a section directly inside a top-level block quote is still at depth 0.
void collect_block_info(const Vector<Block>& blocks, std::size_t depth, BlockInfo& info) {
  for (const Block& b : blocks) {
    std::visit(Overload{
                   [&](const Section& s) {
                     add_id(s.attrs, info);
                     collect_refs_from_attrs(s.attrs, info);
                     // Top-level sections are never reported: an empty section at depth 0 passes,
                     // while an empty section inside another section, at depth 1, is recorded.
                     if (depth >= 1 && s.children.empty()) info.empty_sections.push_back(id_of(s.attrs));
                     collect_block_info(s.children, depth + 1, info);
                   },
                   [&](const Paragraph& p) { collect_inline_refs(p.content, info); },
                   [&](const SemanticBlock& s) {
                     add_id(s.attrs, info);
                     // Only claim and evidence blocks are named into these lists; other semantic
                     // types, definitions among them, still contribute their id and refs.
                     if (s.block_type == SemanticBlockType::Claim) {
                       info.claims.push_back(id_or(s.attrs, "__anon_claim_", info.claims.size()));
                     } else if (s.block_type == SemanticBlockType::Evidence) {
                       info.evidence.push_back(id_or(s.attrs, "__anon_evidence_", info.evidence.size()));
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
                     // Either empty list is enough: headers with no rows, or rows with no headers,
                     // both count.
                     if (t.headers.empty() || t.rows.empty()) info.malformed_tables.push_back(id_of(t.attrs));
                   },
                   [&](const Figure& m) { collect_media("Figure", m, info); },
                   [&](const Audio& m) { collect_media("Audio", m, info); },
                   [&](const Video& m) { collect_media("Video", m, info); },
                   [&](const CodeBlock& c) { add_id(c.attrs, info); },
                   [&](const BlockQuote& q) { collect_block_info(q.content, depth, info); },
                   [&](const List& l) {
                     // The list's own attributes are not read; each item's inline text and nested
                     // blocks are.
                     for (const ListItem& item : l.items) {
                       collect_inline_refs(item.content, info);
                       collect_block_info(item.children, depth, info);
                     }
                   },
                   [&](const SkillBlock& s) {
                     // Skill blocks pass depth on unchanged, like block quotes and lists.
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
  // Absent for an anonymous claim; UndefinedTerms then reports the term with no block id.
  OptId id;
  // Points into the document's claim content and is valid only while the document lives.
  const InlineRun* content;
};

struct Definitions {
  std::unordered_set<std::string> terms;  // lower case
  // Claims in the order this walk meets them; this walk is separate from the structural one and
  // builds no anonymous names.
  std::vector<ClaimRef> claims;
};

// Only Emphasis and Strong count as marked terms; any other inline yields nullptr.
const InlineRun* emphasis_content(const Inline& in) {
  if (const auto* e = std::get_if<Emphasis>(&in.base())) return &e->content;
  if (const auto* s = std::get_if<Strong>(&in.base())) return &s->content;
  return nullptr;
}

// The first emphasised or strong inline whose flattened text is not blank is the term,
// lower-cased. Failing that, the separators are tried in the order " is ", " means ", ": ", each
// at its first occurrence, and the first whose preceding text is non-blank and under 100 bytes
// wins. "Term: this is it" has no emphasis, so " is " is tried first and yields "term: this",
// although ": " comes earlier in the text.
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
    // A blank or overlong prefix does not end the search; the next separator is tried.
    if (!before.empty() && before.size() < 100) return unicode::to_lower(before);
  }
  // A definition with no term adds nothing to the set.
  return std::nullopt;
}

// List items are not entered: a definition or claim inside one does not count.
void collect_definitions_and_claims(std::span<const Block> blocks, Definitions& defs) {
  for (const Block& b : blocks) {
    // Semantic blocks are not descended into; every other block is recursed into through
    // children_of, in document order.
    if (const auto* s = std::get_if<SemanticBlock>(&b.kind.base())) {
      if (s->block_type == SemanticBlockType::Claim) {
        defs.claims.push_back(ClaimRef{id_of(s->attrs), &s->content});
      } else if (s->block_type == SemanticBlockType::Definition) {
        if (auto term = definition_term(s->content)) defs.terms.insert(std::move(*term));
      }
    } else {
      collect_definitions_and_claims(children_of(b), defs);
    }
  }
}

// ------------------------------------------------------------ the checks

// What the two walks found, for the checks to read.
struct Facts {
  const Document& doc;
  const BlockInfo& info;
  const Definitions& defs;
  // Built from info.ids, so each distinct id appears once; the views point into the document.
  const std::unordered_set<std::string_view>& ids;
};

// The failing records of the check being run.
class Records {
 public:
  // Holds the output vector by reference; every record added through fail is tagged with this
  // check and marked failing.
  Records(std::vector<DocLintResult>& out, DocLintCheck check) : out_(out), check_(check) {}

  // The ids are copied into owned strings, so a record outlives the document it describes.
  void fail(DocLintSeverity severity, std::string message, OptId block_id, OptId subject = std::nullopt) {
    DocLintResult r{check_, false, severity, std::move(message), std::nullopt, std::nullopt};
    if (block_id) r.block_id = std::string(*block_id);
    if (subject) r.subject = std::string(*subject);
    out_.push_back(std::move(r));
  }

 private:
  std::vector<DocLintResult>& out_;
  DocLintCheck check_;
};

constexpr auto W = DocLintSeverity::Warning;
constexpr auto E = DocLintSeverity::Error;

// Plain concatenation with one allocation; the quote marks, where wanted, are part of the callers'
// before and after texts.
std::string quoted(std::string_view before, std::string_view value, std::string_view after) {
  std::string s;
  s.reserve(before.size() + value.size() + after.size());
  s += before;
  s += value;
  s += after;
  return s;
}

// ------------------------------------------------------------ the checks, in order

void claims_without_evidence(const Facts& f, Records& rec) {
  // Fires only when the document has at least one claim and no evidence at all; one evidence block
  // anywhere satisfies every claim. Each claim's record uses its name, anonymous ones included, as
  // block id.
  if (f.info.claims.empty() || !f.info.evidence.empty()) return;
  for (const std::string& claim : f.info.claims)
    rec.fail(W, quoted("Claim '", claim, "' has no corresponding @evidence block in document"),
             std::string_view(claim));
}

void broken_references(const Facts& f, Records& rec) {
  // Checked per occurrence: two references to the same missing id give two records. The record has
  // no block id; the missing id goes into subject.
  for (std::string_view target : f.info.inline_refs)
    if (!f.ids.count(target))
      rec.fail(E, quoted("Reference to '", target, "' but no block with that ID exists"), std::nullopt, target);
}

void broken_evidence_links(const Facts& f, Records& rec) {
  // The carrier's id, possibly absent, becomes the block id, and the missing target the subject.
  for (const auto& [carrier, target] : f.info.attr_refs)
    if (!f.ids.count(target))
      rec.fail(E, quoted("refs attribute points to '", target, "' but no block with that ID exists"), carrier, target);
}

void orphaned_media(const Facts& f, Records& rec) {
  // With an empty prefix the message starts with the kind, as in "Audio block has empty src
  // attribute".
  for (const auto& [kind, id] : f.info.empty_media) rec.fail(W, quoted("", kind, " block has empty src attribute"), id);
}

// Sorts a copy of the ids and measures runs of equal values: ids b, a, b, b sort to a, b, b, b;
// the run for a has length 1 and passes, the run for b spans three and gives "ID 'b' appears 3
// times". One record per duplicated id, in sorted order rather than document order.
void duplicate_ids(const Facts& f, Records& rec) {
  std::vector<std::string_view> sorted = f.info.ids;
  std::sort(sorted.begin(), sorted.end());
  for (std::size_t i = 0; i < sorted.size();) {
    std::size_t j = i + 1;
    while (j < sorted.size() && sorted[j] == sorted[i]) ++j;
    if (j - i >= 2) rec.fail(E, quoted("ID '", sorted[i], "' appears " + std::to_string(j - i) + " times"), sorted[i]);
    i = j;
  }
}

void empty_sections(const Facts& f, Records& rec) {
  for (const OptId& id : f.info.empty_sections) rec.fail(W, "Section has no child blocks", id);
}

void missing_metadata(const Facts& f, Records& rec) {
  // Only the key's presence is tested; a title with an empty value passes.
  if (!f.doc.metadata.find("title")) rec.fail(W, "Document has no 'title' metadata", std::nullopt);
}

void empty_footnotes(const Facts& f, Records& rec) {
  // All empty footnotes together give a single record, such as "2 empty footnote(s) found".
  if (f.info.empty_footnotes > 0)
    rec.fail(W, std::to_string(f.info.empty_footnotes) + " empty footnote(s) found", std::nullopt);
}

void malformed_tables(const Facts& f, Records& rec) {
  for (const OptId& id : f.info.malformed_tables) rec.fail(W, "Table has no headers or no data rows", id);
}

void undefined_terms(const Facts& f, Records& rec) {
  // With no claims or no defined terms at all the check passes, so a document with no definitions
  // never has undefined terms.
  if (f.defs.claims.empty() || f.defs.terms.empty()) return;
  for (const ClaimRef& claim : f.defs.claims) {
    // Only emphasis and strong inlines directly in the claim's content are read; marked text
    // nested deeper is not.
    for (const Inline& in : *claim.content) {
      const InlineRun* inner = emphasis_content(in);
      if (!inner) continue;
      std::string text = inlines_to_plain_text(*inner);
      std::string_view term = unicode::trim(text);
      // The lookup ignores case, since terms were stored lower-cased, but the record keeps the
      // term as written.
      if (term.empty() || f.defs.terms.count(unicode::to_lower(term))) continue;
      rec.fail(W, quoted("Claim references term '", term, "' which is not defined in any @definition block"), claim.id,
               term);
    }
  }
}

struct Check {
  DocLintCheck check;
  // Every check shares this one signature so the table can run them in a loop.
  void (*run)(const Facts&, Records&);
};

constexpr Check kChecks[] = {
    {DocLintCheck::ClaimsWithoutEvidence, claims_without_evidence},
    {DocLintCheck::BrokenReferences, broken_references},
    {DocLintCheck::BrokenEvidenceLinks, broken_evidence_links},
    {DocLintCheck::OrphanedMedia, orphaned_media},
    {DocLintCheck::DuplicateIds, duplicate_ids},
    {DocLintCheck::EmptySections, empty_sections},
    {DocLintCheck::MissingMetadata, missing_metadata},
    {DocLintCheck::EmptyFootnotes, empty_footnotes},
    {DocLintCheck::MalformedTables, malformed_tables},
    {DocLintCheck::UndefinedTerms, undefined_terms},
};

// Records come out in check order, one run per check: the table lists every
// check once, in enumeration order.
constexpr bool checks_in_order() {
  std::size_t i = 0;
  for (const Check& c : kChecks)
    if (static_cast<std::size_t>(c.check) != i++) return false;
  return i == kDocLintCheckCount;
}
// Reordering, repeating or leaving out a row of kChecks fails the build.
static_assert(checks_in_order());

}  // namespace

// The same flattening serves definition_term and undefined_terms, so a term is compared in the
// same form on both sides.
std::string inlines_to_plain_text(const InlineRun& inlines) { return flattened(inlines, kLintWords); }

std::vector<DocLintResult> lint_document(const Document& doc) {
  BlockInfo info;
  // The structural walk starts at depth 0, which keeps top-level sections out of EmptySections.
  collect_block_info(doc.blocks, 0, info);
  Definitions defs;
  collect_definitions_and_claims(doc.blocks, defs);
  // The set holds views into the document, so doc must outlive the call; repeats collapse here,
  // while info.ids keeps them for duplicate_ids.
  std::unordered_set<std::string_view> ids(info.ids.begin(), info.ids.end());
  const Facts facts{doc, info, defs, ids};

  // Each check adds its failing records, or else one passing record.
  std::vector<DocLintResult> out;
  for (const Check& c : kChecks) {
    // A check passes when it added nothing; comparing the size before and after the run is how
    // that is known.
    std::size_t before = out.size();
    Records rec(out, c.check);
    c.run(facts, rec);
    // A passing record has Warning severity, an empty message and no block id or subject.
    if (out.size() == before)
      out.push_back(DocLintResult{c.check, true, DocLintSeverity::Warning, {}, std::nullopt, std::nullopt});
  }
  return out;
}

std::string write_lint_json(const std::vector<DocLintResult>& results) {
  std::string out;
  // Reserves about 160 bytes per record up front.
  out.reserve(64 + results.size() * 160);
  JsonWriter w(out);
  w.begin_array();
  for (const DocLintResult& r : results) {
    w.begin_object();
    // A passing record has no block id, so null is written for it.
    w.member_or_null("block_id", r.block_id);
    // The subject is not written; each object has only these five members.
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
