// The tree guard's parts, shared by its three files: the tokenizer
// (tree_guard_tokenizer.cpp: tag names, attributes, comments and raw text),
// the model of the parser's open elements and active formatting elements
// (tree_guard_model.cpp), and the insertion rules that drive the model from
// the tags (tree_guard.cpp, one function per rule). Internal to vyr_html.
#pragma once

#include <gumbo.h>

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "vyr_core/limits.hpp"

namespace vyr_html::detail::guard {

using vyr_core::kMaxHtmlAttributes;
using vyr_core::kMaxHtmlOpenFormatting;
using vyr_core::kMaxHtmlTreeDepth;

using vyr_core::kMaxHtmlFormattingWeight;
using vyr_core::kMaxRawTextNesting;

enum : std::uint32_t {
  kVoid = 1u << 0,         // no end tag, never pushed
  kNoPush = 1u << 1,       // html, head, body: merged, never pushed again
  kSpecial = 1u << 2,      // the parser's "special" category
  kScope = 1u << 3,        // bounds "has an element in scope"
  kClosesP = 1u << 4,      // its start tag closes an open p
  kFormatting = 1u << 5,   // kept in the list of active formatting elements
  kMarker = 1u << 6,       // pushes a marker onto that list
  kRawText = 1u << 7,      // its content is text up to its end tag
  kBreakout = 1u << 8,     // leaves foreign (svg, math) content
  kHeading = 1u << 9,      // h1 to h6
  kTableCtx = 1u << 10,    // what a cell start tag pops back to
  kSectionCtx = 1u << 11,  // what a row start tag pops back to
  kTableScope = 1u << 12,  // bounds "in table scope"
};

struct TagTable {
  std::array<std::uint32_t, GUMBO_TAG_LAST + 1> flags{};

  TagTable();
};

const TagTable& tag_table();

inline bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }
inline bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
inline char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// One open element of the model. The links name the nearest element below
// (or at) this one that a rule looks for, as an index, or -1.
struct Entry {
  std::uint32_t id;
  bool dropped = false;      // left out of the text: the parser never sees it
  bool tombstone = false;    // closed by the adoption agency, still holding its slot
  bool foreign = false;      // inside svg or math
  bool integration = false;  // foreign element whose children are HTML again
  bool math = false;         // foreign: MathML rather than SVG
  std::int32_t scope = -1;
  std::int32_t p_scope = -1;
  std::int32_t li_target = -1;
  std::int32_t dd_target = -1;
  std::int32_t li_scope = -1;
  std::int32_t special = -1;
  std::int32_t table_scope = -1;
  std::int32_t table_ctx = -1;
  std::int32_t section_ctx = -1;
  std::int32_t foreign_root = -1;
  std::int32_t select_ctx = -1;  // the select whose options are all that is above it
};

struct Formatting {
  std::uint32_t id;  // kMarkerId for a marker
  std::uint64_t attrs_hash;
  std::size_t weight;
};
constexpr std::uint32_t kMarkerId = 0xFFFFFFFFu;

struct Attributes {
  std::size_t count = 0;
  std::size_t cut_begin = 0;  // start of the first attribute past the cap
  std::size_t last_end = 0;   // end of the last attribute
  std::uint64_t hash = 1469598103934665603ull;
  bool self_closing = false;
  bool font_breakout = false;  // color, face or size: <font> leaves foreign content
  bool html_encoding = false;  // encoding="text/html" (or XHTML): annotation-xml holds HTML
};

// Text [begin, end) is replaced by `with` (empty: cut). `with` is static.
struct Edit {
  std::size_t begin, end;
  std::string_view with = {};
};

class Guard {
 public:
  explicit Guard(std::string_view s) : s_(s), n_(s.size()), tags_(tag_table()) {}

  void run();

  std::vector<Edit> edits;

 private:
  std::string_view s_;
  std::size_t n_;
  const TagTable& tags_;
  std::vector<Entry> stack_;
  std::size_t kept_ = 0;                              // kept entries: always a prefix of the stack
  std::size_t foreign_open_ = 0;                      // kept svg and math elements and their descendants
  std::vector<std::vector<std::int32_t>> positions_;  // per tag id: stack indexes, ascending
  std::vector<Formatting> afe_;
  std::vector<std::uint32_t> afe_dropped_;  // per tag id: formatting start tags left out
  std::unordered_map<std::string, std::uint32_t> unknown_ids_;
  std::string name_;
  std::size_t newer_blocks_open_ = 0;  // dialog and search start tags renamed div
  std::size_t root_attrs_ = 0;
  std::size_t body_attrs_ = 0;

  std::uint32_t flags(std::uint32_t id) const { return id < GUMBO_TAG_LAST ? tags_.flags[id] : 0; }
  bool has(std::uint32_t id, std::uint32_t f) const { return (flags(id) & f) != 0; }

  std::uint32_t intern(std::size_t b, std::size_t e);
  std::vector<std::int32_t>& positions(std::uint32_t id) {
    if (id >= positions_.size()) positions_.resize(id + 1);
    return positions_[id];
  }
  std::uint32_t& afe_dropped(std::uint32_t id) {
    if (id >= afe_dropped_.size()) afe_dropped_.resize(id + 1);
    return afe_dropped_[id];
  }
  const Entry* at(std::size_t k) const { return k == 0 ? nullptr : &stack_[k - 1]; }

  std::size_t skip_to_gt(std::size_t from) const;
  std::size_t skip_markup_declaration(std::size_t t) const;
  std::size_t skip_raw_text(std::size_t from, std::uint32_t id) const;
  std::size_t raw_text_end(std::size_t from, std::uint32_t id) const;
  std::size_t find_raw_text_end(std::size_t from, std::uint32_t id) const;
  struct RawEnd {
    bool valid = false;
    std::size_t from = 0, end = 0;
  };
  mutable std::array<RawEnd, GUMBO_TAG_LAST + 1> raw_end_{};
  bool nests_deeply(std::size_t from, std::size_t to) const;
  std::size_t scan_attributes(std::size_t j, std::size_t budget, Attributes& a);
  void rewrite_references(std::size_t from, std::size_t to);
  void rename_obsolete(std::uint32_t id, std::size_t name_begin, std::size_t name_end);
  std::uint32_t rename_newer_block(std::uint32_t id, std::size_t name_begin, std::size_t name_end, bool start,
                                   bool html);
  // A start tag at `t`: its name and attributes read, then each insertion
  // rule in turn; a rule that returns true has dealt with the tag.
  struct StartTag;
  std::size_t start_tag(std::size_t t);
  bool rule_foreign_content(StartTag& st);
  bool rule_table_part_in_foreign(StartTag& st);
  bool rule_select(StartTag& st);
  void rule_implied_end(StartTag& st);
  void rule_table_parts(StartTag& st);
  void rule_button_and_option(StartTag& st);
  void rule_raw_text_and_anchor(StartTag& st);
  bool rule_depth_cap(StartTag& st);
  bool rule_formatting_budget(StartTag& st);
  std::size_t end_tag(std::size_t t);
  bool end_tag_left_out(std::uint32_t id, std::size_t t, std::size_t end);
  void end_tag_in_html(std::uint32_t id);
  bool select_in_table(std::size_t sel) const {
    std::int32_t ts = stack_[sel].table_scope;
    return ts >= 0 && stack_[static_cast<std::size_t>(ts)].id == GUMBO_TAG_TABLE;
  }

  void cut(std::size_t b, std::size_t e) { edits.push_back(Edit{b, e}); }
  void finish_attributes(const Attributes& a, std::size_t budget) {
    if (a.count <= budget) return;
    cut(a.cut_begin, a.last_end);
  }
  void push(std::uint32_t id, bool dropped, bool foreign, bool html_encoding = false);
  void pop_one();
  void pop_to(std::size_t k);
  std::int32_t last_formatting(std::uint32_t id) const;
  void afe_clear_to_marker();
  // Entries of the list past its last marker: few, as the budget keeps them.
  std::size_t formatting_reserve() const {
    std::size_t n = 0;
    for (std::size_t i = afe_.size(); i-- > 0 && afe_[i].id != kMarkerId;) ++n;
    return n;
  }

  // The adoption agency's effect on the model, for an end tag (or the
  // implied one before a new <a>) of formatting element `id`.
  struct FormattingPlan {
    std::size_t k;
    std::int32_t tomb = -1;
    std::int32_t afe_index = -1;
  };
  FormattingPlan plan_formatting_end(std::uint32_t id) const;
  void apply(const FormattingPlan& p, std::uint32_t id);
};

// What the rules know of the start tag being read.
struct Guard::StartTag {
  std::size_t t = 0;    // its "<"
  std::size_t end = 0;  // one past its ">"
  std::uint32_t id = 0;
  std::uint32_t f = 0;  // its flags; a raw text element in a frameset loses kRawText
  Attributes a;
  std::size_t attr_budget = 0;
  const Entry* cur = nullptr;  // the current node, or null
  std::size_t k = 0;           // the stack's size once the pops the tag implies are done
  bool html = true;            // read as HTML rather than as foreign content
  bool in_select = false;      // read as in the head, inside a select
  bool pushes = false;
  bool ignored = false;  // a table part without its context: the parser ignores it
  // Elements the parser inserts before this one (tbody and tr before a cell
  // straight in a table, colgroup before a col), outermost first.
  std::array<std::uint32_t, 2> implied{};
  std::size_t implied_count = 0;
  bool creates = false;  // the parser inserts an element for the tag
  bool formatting = false;
  FormattingPlan old_a{0};  // the implied end of an open <a>
};

}  // namespace vyr_html::detail::guard
