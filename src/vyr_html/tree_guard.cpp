// The tree guard. A small tokenizer (tags, attributes, comments, raw text
// elements) feeds a model of the HTML5 tree builder that keeps, for every
// open element, links to the nearest elements each insertion rule looks for
// (p in button scope, the li an li closes, the table context a cell closes,
// the nearest scope boundary and special element). Every rule is then O(1)
// and every pop is paid for by its push, so the pass is linear. The model
// pops only where the parser is sure to pop too, so its depth never falls
// far below the parser's; where it cannot tell, it keeps the element open.
#include "vyr_html/tree_guard.hpp"

#include <gumbo.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "vyr_core/limits.hpp"

namespace vyr_html::detail {

namespace {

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

  TagTable() {
    auto set = [&](std::initializer_list<GumboTag> tags, std::uint32_t f) {
      for (GumboTag t : tags) flags[t] |= f;
    };
    set({GUMBO_TAG_AREA, GUMBO_TAG_BASE, GUMBO_TAG_BR, GUMBO_TAG_COL, GUMBO_TAG_EMBED, GUMBO_TAG_HR,
         GUMBO_TAG_IMG, GUMBO_TAG_INPUT, GUMBO_TAG_LINK, GUMBO_TAG_META, GUMBO_TAG_PARAM, GUMBO_TAG_SOURCE,
         GUMBO_TAG_TRACK, GUMBO_TAG_WBR, GUMBO_TAG_KEYGEN, GUMBO_TAG_BASEFONT, GUMBO_TAG_BGSOUND,
         GUMBO_TAG_FRAME, GUMBO_TAG_IMAGE, GUMBO_TAG_ISINDEX},
        kVoid);
    set({GUMBO_TAG_HTML, GUMBO_TAG_HEAD, GUMBO_TAG_BODY}, kNoPush);
    set({GUMBO_TAG_ADDRESS, GUMBO_TAG_APPLET, GUMBO_TAG_AREA, GUMBO_TAG_ARTICLE, GUMBO_TAG_ASIDE,
         GUMBO_TAG_BASE, GUMBO_TAG_BASEFONT, GUMBO_TAG_BGSOUND, GUMBO_TAG_BLOCKQUOTE, GUMBO_TAG_BODY,
         GUMBO_TAG_BR, GUMBO_TAG_BUTTON, GUMBO_TAG_CAPTION, GUMBO_TAG_CENTER, GUMBO_TAG_COL,
         GUMBO_TAG_COLGROUP, GUMBO_TAG_DD, GUMBO_TAG_DETAILS, GUMBO_TAG_DIR, GUMBO_TAG_DIV, GUMBO_TAG_DL,
         GUMBO_TAG_DT, GUMBO_TAG_EMBED, GUMBO_TAG_FIELDSET, GUMBO_TAG_FIGCAPTION, GUMBO_TAG_FIGURE,
         GUMBO_TAG_FOOTER, GUMBO_TAG_FORM, GUMBO_TAG_FRAME, GUMBO_TAG_FRAMESET, GUMBO_TAG_H1, GUMBO_TAG_H2,
         GUMBO_TAG_H3, GUMBO_TAG_H4, GUMBO_TAG_H5, GUMBO_TAG_H6, GUMBO_TAG_HEAD, GUMBO_TAG_HEADER,
         GUMBO_TAG_HGROUP, GUMBO_TAG_HR, GUMBO_TAG_HTML, GUMBO_TAG_IFRAME, GUMBO_TAG_IMG, GUMBO_TAG_INPUT,
         GUMBO_TAG_KEYGEN, GUMBO_TAG_LI, GUMBO_TAG_LINK, GUMBO_TAG_LISTING, GUMBO_TAG_MAIN, GUMBO_TAG_MARQUEE,
         GUMBO_TAG_MENU, GUMBO_TAG_META, GUMBO_TAG_NAV, GUMBO_TAG_NOEMBED, GUMBO_TAG_NOFRAMES,
         GUMBO_TAG_NOSCRIPT, GUMBO_TAG_OBJECT, GUMBO_TAG_OL, GUMBO_TAG_P, GUMBO_TAG_PARAM,
         GUMBO_TAG_PLAINTEXT, GUMBO_TAG_PRE, GUMBO_TAG_SCRIPT, GUMBO_TAG_SECTION, GUMBO_TAG_SELECT,
         GUMBO_TAG_SOURCE, GUMBO_TAG_STYLE, GUMBO_TAG_SUMMARY, GUMBO_TAG_TABLE, GUMBO_TAG_TBODY,
         GUMBO_TAG_TD, GUMBO_TAG_TEMPLATE, GUMBO_TAG_TEXTAREA, GUMBO_TAG_TFOOT, GUMBO_TAG_TH,
         GUMBO_TAG_THEAD, GUMBO_TAG_TITLE, GUMBO_TAG_TR, GUMBO_TAG_TRACK, GUMBO_TAG_UL, GUMBO_TAG_WBR,
         GUMBO_TAG_XMP},
        kSpecial);
    set({GUMBO_TAG_APPLET, GUMBO_TAG_CAPTION, GUMBO_TAG_HTML, GUMBO_TAG_TABLE, GUMBO_TAG_TD, GUMBO_TAG_TH,
         GUMBO_TAG_MARQUEE, GUMBO_TAG_OBJECT, GUMBO_TAG_TEMPLATE},
        kScope);
    set({GUMBO_TAG_ADDRESS, GUMBO_TAG_ARTICLE, GUMBO_TAG_ASIDE, GUMBO_TAG_BLOCKQUOTE, GUMBO_TAG_CENTER,
         GUMBO_TAG_DETAILS, GUMBO_TAG_DIR, GUMBO_TAG_DIV, GUMBO_TAG_DL, GUMBO_TAG_FIELDSET,
         GUMBO_TAG_FIGCAPTION, GUMBO_TAG_FIGURE, GUMBO_TAG_FOOTER, GUMBO_TAG_HEADER, GUMBO_TAG_HGROUP,
         GUMBO_TAG_MAIN, GUMBO_TAG_MENU, GUMBO_TAG_NAV, GUMBO_TAG_OL, GUMBO_TAG_P, GUMBO_TAG_SECTION,
         GUMBO_TAG_SUMMARY, GUMBO_TAG_UL, GUMBO_TAG_H1, GUMBO_TAG_H2, GUMBO_TAG_H3, GUMBO_TAG_H4,
         GUMBO_TAG_H5, GUMBO_TAG_H6, GUMBO_TAG_PRE, GUMBO_TAG_LISTING, GUMBO_TAG_FORM, GUMBO_TAG_PLAINTEXT,
         GUMBO_TAG_TABLE, GUMBO_TAG_HR, GUMBO_TAG_XMP, GUMBO_TAG_LI, GUMBO_TAG_DD, GUMBO_TAG_DT},
        kClosesP);
    set({GUMBO_TAG_A, GUMBO_TAG_B, GUMBO_TAG_BIG, GUMBO_TAG_CODE, GUMBO_TAG_EM, GUMBO_TAG_FONT, GUMBO_TAG_I,
         GUMBO_TAG_NOBR, GUMBO_TAG_S, GUMBO_TAG_SMALL, GUMBO_TAG_STRIKE, GUMBO_TAG_STRONG, GUMBO_TAG_TT,
         GUMBO_TAG_U},
        kFormatting);
    set({GUMBO_TAG_APPLET, GUMBO_TAG_OBJECT, GUMBO_TAG_MARQUEE, GUMBO_TAG_TD, GUMBO_TAG_TH, GUMBO_TAG_CAPTION,
         GUMBO_TAG_TEMPLATE},
        kMarker);
    set({GUMBO_TAG_SCRIPT, GUMBO_TAG_STYLE, GUMBO_TAG_XMP, GUMBO_TAG_IFRAME, GUMBO_TAG_NOEMBED,
         GUMBO_TAG_NOFRAMES, GUMBO_TAG_TEXTAREA, GUMBO_TAG_TITLE, GUMBO_TAG_PLAINTEXT},
        kRawText);
    set({GUMBO_TAG_B, GUMBO_TAG_BIG, GUMBO_TAG_BLOCKQUOTE, GUMBO_TAG_BODY, GUMBO_TAG_BR, GUMBO_TAG_CENTER,
         GUMBO_TAG_CODE, GUMBO_TAG_DD, GUMBO_TAG_DIV, GUMBO_TAG_DL, GUMBO_TAG_DT, GUMBO_TAG_EM,
         GUMBO_TAG_EMBED, GUMBO_TAG_H1, GUMBO_TAG_H2, GUMBO_TAG_H3, GUMBO_TAG_H4, GUMBO_TAG_H5, GUMBO_TAG_H6,
         GUMBO_TAG_HEAD, GUMBO_TAG_HR, GUMBO_TAG_I, GUMBO_TAG_IMG, GUMBO_TAG_LI, GUMBO_TAG_LISTING,
         GUMBO_TAG_MENU, GUMBO_TAG_META, GUMBO_TAG_NOBR, GUMBO_TAG_OL, GUMBO_TAG_P, GUMBO_TAG_PRE,
         GUMBO_TAG_RUBY, GUMBO_TAG_S, GUMBO_TAG_SMALL, GUMBO_TAG_SPAN, GUMBO_TAG_STRONG, GUMBO_TAG_STRIKE,
         GUMBO_TAG_SUB, GUMBO_TAG_SUP, GUMBO_TAG_TABLE, GUMBO_TAG_TT, GUMBO_TAG_U, GUMBO_TAG_UL,
         GUMBO_TAG_VAR},
        kBreakout);
    set({GUMBO_TAG_H1, GUMBO_TAG_H2, GUMBO_TAG_H3, GUMBO_TAG_H4, GUMBO_TAG_H5, GUMBO_TAG_H6}, kHeading);
    // A template's content is read in table modes only when it starts with
    // a table part; counting it as a table context would pop where the
    // parser may ignore the tag. Left out, the model only stays deeper.
    set({GUMBO_TAG_TABLE, GUMBO_TAG_TBODY, GUMBO_TAG_THEAD, GUMBO_TAG_TFOOT, GUMBO_TAG_TR}, kTableCtx);
    set({GUMBO_TAG_TABLE, GUMBO_TAG_TBODY, GUMBO_TAG_THEAD, GUMBO_TAG_TFOOT}, kSectionCtx);
    set({GUMBO_TAG_HTML, GUMBO_TAG_TABLE, GUMBO_TAG_TEMPLATE}, kTableScope);
  }
};

const TagTable& tag_table() {
  static const TagTable table;
  return table;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }
bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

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

struct Edit {
  std::size_t begin, end;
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
  std::size_t kept_ = 0;  // kept entries: always a prefix of the stack
  std::size_t foreign_open_ = 0;  // kept svg and math elements and their descendants
  std::vector<std::vector<std::int32_t>> positions_;  // per tag id: stack indexes, ascending
  std::vector<Formatting> afe_;
  std::vector<std::uint32_t> afe_dropped_;  // per tag id: formatting start tags left out
  std::unordered_map<std::string, std::uint32_t> unknown_ids_;
  std::string name_;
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
  std::size_t scan_attributes(std::size_t j, std::size_t budget, Attributes& a) const;
  std::size_t start_tag(std::size_t t);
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

std::uint32_t Guard::intern(std::size_t b, std::size_t e) {
  name_.assign(s_.data() + b, e - b);
  for (char& c : name_) c = lower(c);
  GumboTag t = name_.size() <= 0xFFFF ? gumbo_tagn_enum(name_.data(), static_cast<unsigned>(name_.size()))
                                      : GUMBO_TAG_UNKNOWN;
  if (t != GUMBO_TAG_UNKNOWN) return static_cast<std::uint32_t>(t);
  auto [it, fresh] = unknown_ids_.emplace(name_, 0);
  if (fresh) it->second = static_cast<std::uint32_t>(GUMBO_TAG_LAST) + 1 + static_cast<std::uint32_t>(unknown_ids_.size());
  return it->second;
}

std::size_t Guard::skip_to_gt(std::size_t from) const {
  if (from >= n_) return n_;
  const void* p = std::memchr(s_.data() + from, '>', n_ - from);
  return p ? static_cast<std::size_t>(static_cast<const char*>(p) - s_.data()) + 1 : n_;
}

// At "<!": a comment, a CDATA section in foreign content, or a bogus comment.
std::size_t Guard::skip_markup_declaration(std::size_t t) const {
  if (s_.compare(t, 4, "<!--") == 0) {
    std::size_t j = t + 4;
    if (j < n_ && s_[j] == '>') return j + 1;
    if (s_.compare(j, 2, "->") == 0) return j + 2;
    while (j < n_) {
      const void* p = std::memchr(s_.data() + j, '-', n_ - j);
      if (!p) return n_;
      j = static_cast<std::size_t>(static_cast<const char*>(p) - s_.data());
      if (j + 1 < n_ && s_[j + 1] == '-') {
        if (j + 2 < n_ && s_[j + 2] == '>') return j + 3;
        if (j + 3 < n_ && s_[j + 2] == '!' && s_[j + 3] == '>') return j + 4;
      }
      ++j;
    }
    return n_;
  }
  bool foreign = !stack_.empty() && stack_.back().foreign;
  if (foreign && s_.compare(t, 9, "<![CDATA[") == 0) {
    std::size_t e = s_.find("]]>", t + 9);
    return e == std::string_view::npos ? n_ : e + 3;
  }
  return skip_to_gt(t + 2);
}

// The content of a raw text element runs to "</name" followed by a space,
// "/" or ">"; returns the position of that "<" (the end tag is then read as
// usual), or the end of the text. Where the parser ignores the raw text
// start tag (in some select, template and frameset modes the model does not
// follow exactly), it reads that content as markup; so content that nests
// known elements deeply is not skipped but read as markup here too.
std::size_t Guard::skip_raw_text(std::size_t from, std::uint32_t id) const {
  std::size_t e = raw_text_end(from, id);
  return nests_deeply(from, e) ? from : e;
}

bool Guard::nests_deeply(std::size_t from, std::size_t to) const {
  std::size_t depth = 0;
  std::string name;
  std::size_t j = from;
  while (j < to) {
    const void* p = std::memchr(s_.data() + j, '<', to - j);
    if (!p) return false;
    j = static_cast<std::size_t>(static_cast<const char*>(p) - s_.data()) + 1;
    bool end = j < to && s_[j] == '/';
    if (end) ++j;
    std::size_t b = j;
    while (j < to && (is_alpha(s_[j]) || (j > b && s_[j] >= '0' && s_[j] <= '9'))) ++j;
    if (j == b || j - b > 16) continue;
    name.assign(s_.data() + b, j - b);
    for (char& c : name) c = lower(c);
    GumboTag t = gumbo_tagn_enum(name.data(), static_cast<unsigned>(name.size()));
    if (t == GUMBO_TAG_UNKNOWN || has(t, kVoid)) continue;
    if (end) {
      if (depth > 0) --depth;
    } else if (++depth > kMaxRawTextNesting) {
      return true;
    }
  }
  return false;
}

std::size_t Guard::raw_text_end(std::size_t from, std::uint32_t id) const {
  if (id == GUMBO_TAG_PLAINTEXT) return n_;
  // The first end tag after `from` is also the first after any later start
  // before it: remember it, so that raw text start tags read as markup
  // (content that nests deeply) do not search the same text again and again.
  RawEnd& memo = raw_end_[id];
  if (memo.valid && memo.from <= from && from <= memo.end) return memo.end;
  std::size_t e = find_raw_text_end(from, id);
  memo = RawEnd{true, from, e};
  return e;
}

std::size_t Guard::find_raw_text_end(std::size_t from, std::uint32_t id) const {
  std::string_view name = gumbo_normalized_tagname(static_cast<GumboTag>(id));
  std::size_t j = from;
  while (j < n_) {
    const void* p = std::memchr(s_.data() + j, '<', n_ - j);
    if (!p) return n_;
    j = static_cast<std::size_t>(static_cast<const char*>(p) - s_.data());
    std::size_t k = j + 2;
    if (j + 1 < n_ && s_[j + 1] == '/' && k + name.size() <= n_) {
      bool match = true;
      for (std::size_t i = 0; i < name.size() && match; ++i) match = lower(s_[k + i]) == name[i];
      std::size_t after = k + name.size();
      if (match && (after == n_ || is_space(s_[after]) || s_[after] == '/' || s_[after] == '>')) return j;
    }
    ++j;
  }
  return n_;
}

// Reads the attributes of a tag from just after its name. Returns the
// position after ">", or npos when the text ends inside the tag (the parser
// then drops the tag).
std::size_t Guard::scan_attributes(std::size_t j, std::size_t budget, Attributes& a) const {
  while (true) {
    while (j < n_ && is_space(s_[j])) ++j;
    if (j >= n_) return std::string_view::npos;
    if (s_[j] == '>') return j + 1;
    if (s_[j] == '/') {
      if (j + 1 < n_ && s_[j + 1] == '>') {
        a.self_closing = true;
        return j + 2;
      }
      ++j;
      continue;
    }
    std::size_t begin = j;
    ++j;  // the first character belongs to the name, even "="
    while (j < n_ && !is_space(s_[j]) && s_[j] != '/' && s_[j] != '>' && s_[j] != '=') ++j;
    std::size_t name_end = j;
    std::size_t value_begin = j, value_end = j;
    while (j < n_ && is_space(s_[j])) ++j;
    if (j < n_ && s_[j] == '=') {
      ++j;
      while (j < n_ && is_space(s_[j])) ++j;
      if (j < n_ && (s_[j] == '"' || s_[j] == '\'')) {
        const void* q = std::memchr(s_.data() + j + 1, s_[j], n_ - j - 1);
        if (!q) return std::string_view::npos;
        value_begin = j + 1;
        value_end = static_cast<std::size_t>(static_cast<const char*>(q) - s_.data());
        j = value_end + 1;
      } else {
        value_begin = j;
        while (j < n_ && !is_space(s_[j]) && s_[j] != '>') ++j;
        value_end = j;
      }
    } else {
      j = name_end;
    }
    ++a.count;
    if (a.count == budget + 1) a.cut_begin = begin;
    a.last_end = j;
    if (a.count <= kMaxHtmlAttributes) {
      for (std::size_t i = begin; i < j; ++i) a.hash = (a.hash ^ static_cast<unsigned char>(s_[i])) * 1099511628211ull;
      a.hash = (a.hash ^ 0xFF) * 1099511628211ull;
      std::size_t len = name_end - begin;
      auto is = [&](const char* w) {
        if (std::strlen(w) != len) return false;
        for (std::size_t i = 0; i < len; ++i)
          if (lower(s_[begin + i]) != w[i]) return false;
        return true;
      };
      if (is("color") || is("face") || is("size")) a.font_breakout = true;
      if (is("encoding")) {
        std::string v;
        for (std::size_t i = value_begin; i < value_end; ++i) v += lower(s_[i]);
        a.html_encoding = v == "text/html" || v == "application/xhtml+xml";
      }
    }
  }
}

void Guard::push(std::uint32_t id, bool dropped, bool foreign, bool html_encoding) {
  const Entry* parent = stack_.empty() ? nullptr : &stack_.back();
  if (dropped) {
    // Invisible to the parser: every rule sees through it to its parent.
    Entry e = parent ? *parent : Entry{};
    e.id = id;
    e.dropped = true;
    e.tombstone = false;
    positions(id).push_back(static_cast<std::int32_t>(stack_.size()));
    stack_.push_back(e);
    return;
  }
  Entry e;
  e.id = id;
  if (parent) {
    e.scope = parent->scope;
    e.p_scope = parent->p_scope;
    e.li_target = parent->li_target;
    e.dd_target = parent->dd_target;
    e.li_scope = parent->li_scope;
    e.special = parent->special;
    e.table_scope = parent->table_scope;
    e.table_ctx = parent->table_ctx;
    e.section_ctx = parent->section_ctx;
    e.foreign_root = parent->foreign_root;
  }
  auto self = static_cast<std::int32_t>(stack_.size());
  {
    if (foreign) {
      e.foreign = true;
      bool root = !(parent && parent->foreign && !parent->integration);
      if (root) e.foreign_root = self;
      // A foreign element takes its parent's namespace; svg and math start
      // their own only from HTML.
      e.math = root ? id == GUMBO_TAG_MATH : parent->math;
      bool point = e.math ? (id == GUMBO_TAG_MI || id == GUMBO_TAG_MO || id == GUMBO_TAG_MN || id == GUMBO_TAG_MS ||
                             id == GUMBO_TAG_MTEXT || (id == GUMBO_TAG_ANNOTATION_XML && html_encoding))
                          : (id == GUMBO_TAG_FOREIGNOBJECT || id == GUMBO_TAG_DESC || id == GUMBO_TAG_TITLE);
      if (point) {
        e.integration = true;
        e.scope = self;
        e.p_scope = -1;
        e.li_scope = -1;
      }
      // Foreign elements count as ordinary ones for the HTML rules.
    } else {
      std::uint32_t f = flags(id);
      e.foreign_root = -1;
      if (f & kScope) e.scope = self, e.p_scope = -1, e.li_scope = -1;
      if (id == GUMBO_TAG_BUTTON) e.p_scope = -1;
      if (id == GUMBO_TAG_OL || id == GUMBO_TAG_UL) e.li_scope = -1;
      if (id == GUMBO_TAG_P) e.p_scope = self;
      if (id == GUMBO_TAG_LI) e.li_scope = self;
      if (f & kSpecial) {
        e.special = self;
        bool transparent = id == GUMBO_TAG_ADDRESS || id == GUMBO_TAG_DIV || id == GUMBO_TAG_P;
        if (!transparent) e.li_target = -1, e.dd_target = -1;
      }
      if (id == GUMBO_TAG_LI) e.li_target = self;
      if (id == GUMBO_TAG_DD || id == GUMBO_TAG_DT) e.dd_target = self;
      if (f & kTableScope) e.table_scope = self;
      if (f & kTableCtx) e.table_ctx = self;
      if (f & kSectionCtx) e.section_ctx = self;
      if (id == GUMBO_TAG_TEMPLATE) e.table_ctx = e.section_ctx = -1;
    }
    ++kept_;
    if (e.foreign) ++foreign_open_;
  }
  e.select_ctx = -1;
  if (!foreign && id == GUMBO_TAG_SELECT) e.select_ctx = self;
  if (!foreign && parent && (id == GUMBO_TAG_OPTION || id == GUMBO_TAG_OPTGROUP)) e.select_ctx = parent->select_ctx;
  positions(id).push_back(self);
  stack_.push_back(e);
  if (!foreign && has(id, kMarker)) afe_.push_back(Formatting{kMarkerId, 0, 0});
}

void Guard::pop_one() {
  Entry e = stack_.back();
  stack_.pop_back();
  if (!e.tombstone) positions_[e.id].pop_back();
  if (!e.dropped) {
    --kept_;
    if (e.foreign) --foreign_open_;
    if (!e.foreign && has(e.id, kMarker)) afe_clear_to_marker();
  }
}

void Guard::pop_to(std::size_t k) {
  while (stack_.size() > k) pop_one();
  while (!stack_.empty() && stack_.back().tombstone) pop_one();
}

void Guard::afe_clear_to_marker() {
  while (!afe_.empty()) {
    bool marker = afe_.back().id == kMarkerId;
    afe_.pop_back();
    if (marker) break;
  }
}

std::int32_t Guard::last_formatting(std::uint32_t id) const {
  for (std::size_t i = afe_.size(); i-- > 0;) {
    if (afe_[i].id == kMarkerId) return -1;
    if (afe_[i].id == id) return static_cast<std::int32_t>(i);
  }
  return -1;
}

Guard::FormattingPlan Guard::plan_formatting_end(std::uint32_t id) const {
  FormattingPlan p{stack_.size()};
  p.afe_index = last_formatting(id);
  if (p.afe_index < 0) return p;  // not listed: handled as any other end tag by the caller
  if (id >= positions_.size() || positions_[id].empty()) return p;  // listed but no longer open: only unlisted
  std::int32_t j = positions_[id].back();
  const Entry& top = stack_.back();
  if (stack_[static_cast<std::size_t>(j)].dropped) {
    p.afe_index = -1;
    return p;
  }
  if (top.scope > j) {  // open but out of scope: the parser leaves it alone
    p.afe_index = -1;
    return p;
  }
  if (top.special < j)
    p.k = static_cast<std::size_t>(j);
  else
    p.tomb = j;  // a special element above: the element moves, the depth stays
  return p;
}

void Guard::apply(const FormattingPlan& p, std::uint32_t id) {
  if (p.tomb >= 0) {
    stack_[static_cast<std::size_t>(p.tomb)].tombstone = true;
    positions_[id].pop_back();
  }
  if (p.afe_index >= 0) afe_.erase(afe_.begin() + p.afe_index);
  pop_to(p.k);
}

std::size_t Guard::start_tag(std::size_t t) {
  std::size_t name_end = t + 1;
  while (name_end < n_ && !is_space(s_[name_end]) && s_[name_end] != '/' && s_[name_end] != '>') ++name_end;
  std::uint32_t id = intern(t + 1, name_end);
  // The root and body elements take the attributes of repeated tags, each
  // checked against those already there: one budget for all their tags.
  std::size_t* merged = id == GUMBO_TAG_HTML ? &root_attrs_ : id == GUMBO_TAG_BODY ? &body_attrs_ : nullptr;
  std::size_t attr_budget = merged ? kMaxHtmlAttributes - std::min(*merged, kMaxHtmlAttributes) : kMaxHtmlAttributes;
  Attributes a;
  std::size_t end = scan_attributes(name_end, attr_budget, a);
  if (end == std::string_view::npos) return n_;
  if (merged) *merged += std::min(a.count, attr_budget);
  std::uint32_t f = flags(id);

  const Entry* cur = stack_.empty() ? nullptr : &stack_.back();
  std::size_t k = stack_.size();
  bool html = !cur || !cur->foreign || cur->integration;
  if (!html) {
    bool breakout = (f & kBreakout) || (id == GUMBO_TAG_FONT && a.font_breakout);
    if (breakout) {
      k = static_cast<std::size_t>(cur->foreign_root);
      html = true;
    } else if (a.self_closing) {
      finish_attributes(a, attr_budget);
      return end;
    }
  }

  // The parser picks its insertion mode from the open elements' tag names
  // without their namespace, so an svg or math element named like a table
  // part or a select puts it into table or select modes with no HTML
  // element to match, and its tree building then asserts and aborts the
  // process ("<table><svg><select><desc><select><tr>"). Such tags are left
  // out wherever svg or math is open; their content stays.
  if (foreign_open_ > 0) {
    switch (id) {
      case GUMBO_TAG_SELECT:
      case GUMBO_TAG_TD:
      case GUMBO_TAG_TH:
      case GUMBO_TAG_TR:
      case GUMBO_TAG_TBODY:
      case GUMBO_TAG_THEAD:
      case GUMBO_TAG_TFOOT:
      case GUMBO_TAG_CAPTION:
      case GUMBO_TAG_COLGROUP:
      case GUMBO_TAG_TEMPLATE:
      case GUMBO_TAG_FRAMESET:
      case GUMBO_TAG_HTML:
        cut(t, end);
        push(id, true, false);
        return end;
      default:
        break;
    }
  }

  // The parser ignores most tags inside a select (so a raw text element
  // there switches nothing): only the few it reads are followed here.
  bool in_select = false;
  if (html && cur && !cur->foreign) {
    if (cur->select_ctx >= 0) {
      auto sel = static_cast<std::size_t>(cur->select_ctx);
      switch (id) {
        case GUMBO_TAG_OPTION:
        case GUMBO_TAG_OPTGROUP:
        case GUMBO_TAG_HR: {
          // Only an open option (and an optgroup, for these two) closes.
          if (cur->id == GUMBO_TAG_OPTION) --k;
          const Entry* c = at(k);
          if (id != GUMBO_TAG_OPTION && c && c->id == GUMBO_TAG_OPTGROUP && c->select_ctx >= 0) --k;
          finish_attributes(a, attr_budget);
          pop_to(k);
          if (id != GUMBO_TAG_HR) push(id, false, false);
          return end;
        }
        case GUMBO_TAG_SCRIPT:
        case GUMBO_TAG_TEMPLATE:
        case GUMBO_TAG_HTML:
          in_select = true;  // read as in the head: no element closes
          break;
        case GUMBO_TAG_SELECT:
          finish_attributes(a, attr_budget);
          pop_to(sel);
          return end;
        case GUMBO_TAG_INPUT:
        case GUMBO_TAG_KEYGEN:
        case GUMBO_TAG_TEXTAREA:
          k = sel;  // closes the select, then is read as usual
          break;
        case GUMBO_TAG_CAPTION:
        case GUMBO_TAG_TABLE:
        case GUMBO_TAG_TBODY:
        case GUMBO_TAG_TFOOT:
        case GUMBO_TAG_THEAD:
        case GUMBO_TAG_TR:
        case GUMBO_TAG_TD:
        case GUMBO_TAG_TH:
          if (!select_in_table(sel)) {
            finish_attributes(a, attr_budget);
            return end;
          }
          k = sel;  // a select in a table: closes it, then is read as usual
          break;
        default:
          finish_attributes(a, attr_budget);
          return end;
      }
    }
  }

  bool pushes = html ? !(f & (kVoid | kNoPush)) : true;
  if ((id == GUMBO_TAG_SVG || id == GUMBO_TAG_MATH) && a.self_closing) pushes = false;
  bool ignored = false;
  FormattingPlan old_a{k};
  bool formatting = false;

  if (html && !in_select) {
    auto close_p = [&] {
      const Entry* c = at(k);
      if (c && c->p_scope >= 0) k = std::min(k, static_cast<std::size_t>(c->p_scope));
    };
    if (id == GUMBO_TAG_LI || id == GUMBO_TAG_DD || id == GUMBO_TAG_DT) {
      const Entry* c = at(k);
      std::int32_t target = c ? (id == GUMBO_TAG_LI ? c->li_target : c->dd_target) : -1;
      if (target >= 0) k = std::min(k, static_cast<std::size_t>(target));
    }
    if (f & kClosesP) close_p();
    if (f & kHeading) {
      const Entry* c = at(k);
      if (c && has(c->id, kHeading) && !c->foreign) --k;
    }
    switch (id) {
      case GUMBO_TAG_TD:
      case GUMBO_TAG_TH: {
        const Entry* c = at(k);
        if (c && c->table_ctx >= 0)
          k = static_cast<std::size_t>(c->table_ctx) + 1;
        else
          ignored = true;
        break;
      }
      case GUMBO_TAG_TR: {
        const Entry* c = at(k);
        if (c && c->section_ctx >= 0)
          k = static_cast<std::size_t>(c->section_ctx) + 1;
        else
          ignored = true;
        break;
      }
      case GUMBO_TAG_TBODY:
      case GUMBO_TAG_THEAD:
      case GUMBO_TAG_TFOOT:
      case GUMBO_TAG_CAPTION:
      case GUMBO_TAG_COLGROUP: {
        const Entry* c = at(k);
        std::int32_t ts = c ? c->table_scope : -1;
        if (ts >= 0 && stack_[static_cast<std::size_t>(ts)].id == GUMBO_TAG_TABLE)
          k = static_cast<std::size_t>(ts) + 1;
        else
          ignored = true;
        break;
      }
      case GUMBO_TAG_BUTTON: {
        const Entry* c = at(k);
        auto& pos = positions(id);
        if (c && !pos.empty()) {
          std::int32_t j = pos.back();
          if (static_cast<std::size_t>(j) < k && !stack_[static_cast<std::size_t>(j)].dropped && c->scope <= j)
            k = std::min(k, static_cast<std::size_t>(j));
        }
        break;
      }
      case GUMBO_TAG_OPTION:
      case GUMBO_TAG_OPTGROUP: {
        const Entry* c = at(k);
        if (c && c->id == GUMBO_TAG_OPTION && !c->foreign) c = at(--k);
        if (id == GUMBO_TAG_OPTGROUP && c && c->select_ctx >= 0 && c->id == GUMBO_TAG_OPTGROUP) --k;
        break;
      }
      default:
        break;
    }
    // Inside a frameset the parser may ignore a raw text start tag and read
    // on as markup (or not, when it ignored the frameset): reading on is the
    // side that never misses a tag.
    bool in_frameset = cur && !cur->foreign && cur->id == GUMBO_TAG_FRAMESET;
    if ((f & kRawText) && in_frameset && id != GUMBO_TAG_NOFRAMES) f &= ~kRawText;
    if (f & kRawText) pushes = false;
    if (ignored) pushes = false;
    if (id == GUMBO_TAG_A && k == stack_.size()) {
      // A new <a> first closes an open one, as its end tag would.
      old_a = plan_formatting_end(GUMBO_TAG_A);
      k = old_a.k;
    }
    formatting = (f & kFormatting) != 0;
  }
  if (in_select && (f & kRawText)) pushes = false;

  // Left out at the depth cap: the parser never sees the tag, so none of its
  // effects apply; its end tag is left out with it.
  if (pushes && k >= kMaxHtmlTreeDepth) {
    cut(t, end);
    push(id, true, false);
    return end;
  }

  if (formatting) {
    // The formatting budget, after the parser's own rule that keeps at most
    // three identical entries (the earliest goes).
    std::size_t count = 0, weight = 0, identical = 0;
    std::int32_t earliest = -1;
    for (std::size_t i = afe_.size(); i-- > 0;) {
      const Formatting& e = afe_[i];
      if (e.id == kMarkerId) break;
      if (old_a.afe_index == static_cast<std::int32_t>(i)) continue;
      ++count;
      weight += e.weight;
      if (e.id == id && e.attrs_hash == a.hash) {
        ++identical;
        earliest = static_cast<std::int32_t>(i);
      }
    }
    std::size_t w = 1 + std::min(a.count, kMaxHtmlAttributes);
    if (identical >= 3) {
      --count;
      weight -= afe_[static_cast<std::size_t>(earliest)].weight;
    } else {
      earliest = -1;
    }
    if (count >= kMaxHtmlOpenFormatting || weight + w > kMaxHtmlFormattingWeight) {
      cut(t, end);
      ++afe_dropped(id);
      return end;
    }
    if (old_a.afe_index >= 0 || old_a.tomb >= 0) {
      apply(old_a, GUMBO_TAG_A);
      if (earliest > old_a.afe_index && old_a.afe_index >= 0) --earliest;
      k = std::min(k, stack_.size());
    }
    if (earliest >= 0) afe_.erase(afe_.begin() + earliest);
    afe_.push_back(Formatting{id, a.hash, w});
  }

  finish_attributes(a, attr_budget);
  pop_to(k);
  if (pushes) push(id, false, !html || id == GUMBO_TAG_SVG || id == GUMBO_TAG_MATH, a.html_encoding);
  if (html && (f & kRawText) && !ignored) return skip_raw_text(end, id);
  return end;
}

// The end tag of an element left out is left out too: the nearest open
// element of that name was left out at the depth cap, or a formatting start
// tag of that name was left out over the budget.
bool Guard::end_tag_left_out(std::uint32_t id, std::size_t t, std::size_t end) {
  std::int32_t j = -1;
  if (id < positions_.size() && !positions_[id].empty()) j = positions_[id].back();
  if (has(id, kHeading)) {
    for (std::uint32_t h = GUMBO_TAG_H1; h <= GUMBO_TAG_H6; ++h)
      if (h < positions_.size() && !positions_[h].empty()) j = std::max(j, positions_[h].back());
  }
  if (j >= 0 && stack_[static_cast<std::size_t>(j)].dropped) {
    pop_to(static_cast<std::size_t>(j));
  } else if (id < afe_dropped_.size() && afe_dropped_[id] > 0) {
    --afe_dropped_[id];
  } else {
    return false;
  }
  cut(t, end);
  return true;
}

std::size_t Guard::end_tag(std::size_t t) {
  std::size_t name_end = t + 2;
  while (name_end < n_ && !is_space(s_[name_end]) && s_[name_end] != '/' && s_[name_end] != '>') ++name_end;
  Attributes a;
  std::size_t end = scan_attributes(name_end, kMaxHtmlAttributes, a);
  if (end == std::string_view::npos) return n_;
  std::uint32_t id = intern(t + 2, name_end);
  if (end_tag_left_out(id, t, end)) return end;
  // End tags carry no attributes for the parser, but it still reads them.
  finish_attributes(a, kMaxHtmlAttributes);
  if (stack_.empty()) return end;

  const Entry& cur = stack_.back();
  if (!cur.foreign && cur.select_ctx >= 0) {
    auto sel = static_cast<std::size_t>(cur.select_ctx);
    switch (id) {
      case GUMBO_TAG_OPTION:
        if (cur.id == GUMBO_TAG_OPTION) pop_to(stack_.size() - 1);
        return end;
      case GUMBO_TAG_OPTGROUP: {
        std::size_t k = stack_.size();
        if (cur.id == GUMBO_TAG_OPTION && k >= 2 && stack_[k - 2].id == GUMBO_TAG_OPTGROUP)
          k -= 2;
        else if (cur.id == GUMBO_TAG_OPTGROUP)
          k -= 1;
        pop_to(k);
        return end;
      }
      case GUMBO_TAG_SELECT:
        pop_to(sel);
        return end;
      case GUMBO_TAG_CAPTION:
      case GUMBO_TAG_TABLE:
      case GUMBO_TAG_TBODY:
      case GUMBO_TAG_TFOOT:
      case GUMBO_TAG_THEAD:
      case GUMBO_TAG_TR:
      case GUMBO_TAG_TD:
      case GUMBO_TAG_TH:
        if (!select_in_table(sel)) return end;
        pop_to(sel);  // a select in a table: closes it, then is read as usual
        if (!stack_.empty()) end_tag_in_html(id);
        return end;
      case GUMBO_TAG_TEMPLATE:
        break;
      default:
        return end;  // ignored inside a select
    }
  }

  // In foreign content an end tag closes the nearest foreign element of its
  // name, integration points included; otherwise the HTML rules apply.
  if (cur.foreign) {
    std::int32_t j = id < positions_.size() && !positions_[id].empty() ? positions_[id].back() : -1;
    if (j >= 0 && j >= cur.foreign_root) {
      pop_to(static_cast<std::size_t>(j));
      return end;
    }
  }
  end_tag_in_html(id);
  return end;
}

void Guard::end_tag_in_html(std::uint32_t id) {
  std::uint32_t f = flags(id);
  if (f & kFormatting) {
    FormattingPlan p = plan_formatting_end(id);
    if (p.afe_index >= 0 || p.tomb >= 0) {
      apply(p, id);
      return;
    }
  }
  std::int32_t j = id < positions_.size() && !positions_[id].empty() ? positions_[id].back() : -1;
  if (f & kHeading) {
    for (std::uint32_t h = GUMBO_TAG_H1; h <= GUMBO_TAG_H6; ++h) {
      if (h >= positions_.size() || positions_[h].empty()) continue;
      std::int32_t hj = positions_[h].back();
      if (hj > j && !stack_[static_cast<std::size_t>(hj)].foreign) j = hj;
    }
  }
  if (j < 0) return;
  const Entry& cur = stack_.back();
  const Entry& e = stack_[static_cast<std::size_t>(j)];
  if (e.foreign || e.dropped) return;

  bool close = false;
  switch (id) {
    case GUMBO_TAG_HTML:
    case GUMBO_TAG_BODY:
    case GUMBO_TAG_HEAD:
      break;
    case GUMBO_TAG_P:
      close = cur.p_scope == j;
      break;
    case GUMBO_TAG_LI:
      close = cur.li_scope == j;
      break;
    case GUMBO_TAG_TABLE:
      close = cur.table_scope == j;
      break;
    case GUMBO_TAG_TD:
    case GUMBO_TAG_TH:
    case GUMBO_TAG_TR:
    case GUMBO_TAG_TBODY:
    case GUMBO_TAG_THEAD:
    case GUMBO_TAG_TFOOT:
    case GUMBO_TAG_CAPTION:
    case GUMBO_TAG_COLGROUP:
      close = cur.table_scope < j;
      break;
    default:
      if (has(e.id, kSpecial) || (f & kFormatting))
        close = cur.scope <= j;  // "has an element in scope"
      else
        close = cur.special < j;  // "any other end tag": no special element above
      break;
  }
  if (close) pop_to(static_cast<std::size_t>(j));
}

void Guard::run() {
  std::size_t i = 0;
  while (i < n_) {
    const void* p = std::memchr(s_.data() + i, '<', n_ - i);
    if (!p) break;
    std::size_t t = static_cast<std::size_t>(static_cast<const char*>(p) - s_.data());
    if (t + 1 >= n_) break;
    char c = s_[t + 1];
    if (c == '!') {
      i = skip_markup_declaration(t);
    } else if (c == '?') {
      i = skip_to_gt(t + 2);
    } else if (c == '/') {
      if (t + 2 < n_ && is_alpha(s_[t + 2]))
        i = end_tag(t);
      else if (t + 2 < n_ && s_[t + 2] == '>')
        i = t + 3;
      else
        i = skip_to_gt(t + 2);
    } else if (is_alpha(c)) {
      i = start_tag(t);
    } else {
      i = t + 1;
    }
  }
}

}  // namespace

std::string_view guard_tree(std::string_view source, std::string& storage) {
  Guard g(source);
  g.run();
  if (g.edits.empty()) return source;
  storage.clear();
  storage.reserve(source.size());
  std::size_t at = 0;
  for (const Edit& e : g.edits) {
    if (e.begin < at) continue;  // an attribute cut inside a tag cut later: the tag cut covers it
    storage.append(source.data() + at, e.begin - at);
    at = e.end;
  }
  storage.append(source.data() + at, source.size() - at);
  return storage;
}

}  // namespace vyr_html::detail
