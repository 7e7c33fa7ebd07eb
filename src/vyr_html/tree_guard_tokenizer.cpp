// The tree guard's tokenizer: the tag table, tag names, attribute lists,
// comments and declarations, and the ends of raw text elements.
#include <algorithm>
#include <cstring>

#include "vyr_html/tree_guard_model.hpp"

namespace vyr_html::detail::guard {

TagTable::TagTable() {
  auto set = [&](std::initializer_list<GumboTag> tags, std::uint32_t f) {
    for (GumboTag t : tags) flags[t] |= f;
  };
  set({GUMBO_TAG_AREA, GUMBO_TAG_BASE, GUMBO_TAG_BR, GUMBO_TAG_COL, GUMBO_TAG_EMBED, GUMBO_TAG_HR, GUMBO_TAG_IMG,
       GUMBO_TAG_INPUT, GUMBO_TAG_LINK, GUMBO_TAG_META, GUMBO_TAG_PARAM, GUMBO_TAG_SOURCE, GUMBO_TAG_TRACK,
       GUMBO_TAG_WBR, GUMBO_TAG_KEYGEN, GUMBO_TAG_BASEFONT, GUMBO_TAG_BGSOUND, GUMBO_TAG_FRAME, GUMBO_TAG_IMAGE},
      kVoid);
  set({GUMBO_TAG_HTML, GUMBO_TAG_HEAD, GUMBO_TAG_BODY}, kNoPush);
  set({GUMBO_TAG_ADDRESS,   GUMBO_TAG_APPLET,   GUMBO_TAG_AREA,     GUMBO_TAG_ARTICLE,    GUMBO_TAG_ASIDE,
       GUMBO_TAG_BASE,      GUMBO_TAG_BASEFONT, GUMBO_TAG_BGSOUND,  GUMBO_TAG_BLOCKQUOTE, GUMBO_TAG_BODY,
       GUMBO_TAG_BR,        GUMBO_TAG_BUTTON,   GUMBO_TAG_CAPTION,  GUMBO_TAG_CENTER,     GUMBO_TAG_COL,
       GUMBO_TAG_COLGROUP,  GUMBO_TAG_DD,       GUMBO_TAG_DETAILS,  GUMBO_TAG_DIR,        GUMBO_TAG_DIV,
       GUMBO_TAG_DL,        GUMBO_TAG_DT,       GUMBO_TAG_EMBED,    GUMBO_TAG_FIELDSET,   GUMBO_TAG_FIGCAPTION,
       GUMBO_TAG_FIGURE,    GUMBO_TAG_FOOTER,   GUMBO_TAG_FORM,     GUMBO_TAG_FRAME,      GUMBO_TAG_FRAMESET,
       GUMBO_TAG_H1,        GUMBO_TAG_H2,       GUMBO_TAG_H3,       GUMBO_TAG_H4,         GUMBO_TAG_H5,
       GUMBO_TAG_H6,        GUMBO_TAG_HEAD,     GUMBO_TAG_HEADER,   GUMBO_TAG_HGROUP,     GUMBO_TAG_HR,
       GUMBO_TAG_HTML,      GUMBO_TAG_IFRAME,   GUMBO_TAG_IMG,      GUMBO_TAG_INPUT,      GUMBO_TAG_KEYGEN,
       GUMBO_TAG_LI,        GUMBO_TAG_LINK,     GUMBO_TAG_LISTING,  GUMBO_TAG_MAIN,       GUMBO_TAG_MARQUEE,
       GUMBO_TAG_MENU,      GUMBO_TAG_META,     GUMBO_TAG_NAV,      GUMBO_TAG_NOEMBED,    GUMBO_TAG_NOFRAMES,
       GUMBO_TAG_NOSCRIPT,  GUMBO_TAG_OBJECT,   GUMBO_TAG_OL,       GUMBO_TAG_P,          GUMBO_TAG_PARAM,
       GUMBO_TAG_PLAINTEXT, GUMBO_TAG_PRE,      GUMBO_TAG_SCRIPT,   GUMBO_TAG_SECTION,    GUMBO_TAG_SELECT,
       GUMBO_TAG_SOURCE,    GUMBO_TAG_STYLE,    GUMBO_TAG_SUMMARY,  GUMBO_TAG_TABLE,      GUMBO_TAG_TBODY,
       GUMBO_TAG_TD,        GUMBO_TAG_TEMPLATE, GUMBO_TAG_TEXTAREA, GUMBO_TAG_TFOOT,      GUMBO_TAG_TH,
       GUMBO_TAG_THEAD,     GUMBO_TAG_TITLE,    GUMBO_TAG_TR,       GUMBO_TAG_TRACK,      GUMBO_TAG_UL,
       GUMBO_TAG_WBR,       GUMBO_TAG_XMP},
      kSpecial);
  set({GUMBO_TAG_APPLET, GUMBO_TAG_CAPTION, GUMBO_TAG_HTML, GUMBO_TAG_TABLE, GUMBO_TAG_TD, GUMBO_TAG_TH,
       GUMBO_TAG_MARQUEE, GUMBO_TAG_OBJECT, GUMBO_TAG_TEMPLATE},
      kScope);
  set({GUMBO_TAG_ADDRESS,    GUMBO_TAG_ARTICLE, GUMBO_TAG_ASIDE,     GUMBO_TAG_BLOCKQUOTE, GUMBO_TAG_CENTER,
       GUMBO_TAG_DETAILS,    GUMBO_TAG_DIR,     GUMBO_TAG_DIV,       GUMBO_TAG_DL,         GUMBO_TAG_FIELDSET,
       GUMBO_TAG_FIGCAPTION, GUMBO_TAG_FIGURE,  GUMBO_TAG_FOOTER,    GUMBO_TAG_HEADER,     GUMBO_TAG_HGROUP,
       GUMBO_TAG_MAIN,       GUMBO_TAG_MENU,    GUMBO_TAG_NAV,       GUMBO_TAG_OL,         GUMBO_TAG_P,
       GUMBO_TAG_SECTION,    GUMBO_TAG_SUMMARY, GUMBO_TAG_UL,        GUMBO_TAG_H1,         GUMBO_TAG_H2,
       GUMBO_TAG_H3,         GUMBO_TAG_H4,      GUMBO_TAG_H5,        GUMBO_TAG_H6,         GUMBO_TAG_PRE,
       GUMBO_TAG_LISTING,    GUMBO_TAG_FORM,    GUMBO_TAG_PLAINTEXT, GUMBO_TAG_TABLE,      GUMBO_TAG_HR,
       GUMBO_TAG_XMP,        GUMBO_TAG_LI,      GUMBO_TAG_DD,        GUMBO_TAG_DT},
      kClosesP);
  set({GUMBO_TAG_A, GUMBO_TAG_B, GUMBO_TAG_BIG, GUMBO_TAG_CODE, GUMBO_TAG_EM, GUMBO_TAG_FONT, GUMBO_TAG_I,
       GUMBO_TAG_NOBR, GUMBO_TAG_S, GUMBO_TAG_SMALL, GUMBO_TAG_STRIKE, GUMBO_TAG_STRONG, GUMBO_TAG_TT, GUMBO_TAG_U},
      kFormatting);
  set({GUMBO_TAG_APPLET, GUMBO_TAG_OBJECT, GUMBO_TAG_MARQUEE, GUMBO_TAG_TD, GUMBO_TAG_TH, GUMBO_TAG_CAPTION,
       GUMBO_TAG_TEMPLATE},
      kMarker);
  set({GUMBO_TAG_SCRIPT, GUMBO_TAG_STYLE, GUMBO_TAG_XMP, GUMBO_TAG_IFRAME, GUMBO_TAG_NOEMBED, GUMBO_TAG_NOFRAMES,
       GUMBO_TAG_TEXTAREA, GUMBO_TAG_TITLE, GUMBO_TAG_PLAINTEXT},
      kRawText);
  set({GUMBO_TAG_B,       GUMBO_TAG_BIG,  GUMBO_TAG_BLOCKQUOTE, GUMBO_TAG_BODY,  GUMBO_TAG_BR,   GUMBO_TAG_CENTER,
       GUMBO_TAG_CODE,    GUMBO_TAG_DD,   GUMBO_TAG_DIV,        GUMBO_TAG_DL,    GUMBO_TAG_DT,   GUMBO_TAG_EM,
       GUMBO_TAG_EMBED,   GUMBO_TAG_H1,   GUMBO_TAG_H2,         GUMBO_TAG_H3,    GUMBO_TAG_H4,   GUMBO_TAG_H5,
       GUMBO_TAG_H6,      GUMBO_TAG_HEAD, GUMBO_TAG_HR,         GUMBO_TAG_I,     GUMBO_TAG_IMG,  GUMBO_TAG_LI,
       GUMBO_TAG_LISTING, GUMBO_TAG_MENU, GUMBO_TAG_META,       GUMBO_TAG_NOBR,  GUMBO_TAG_OL,   GUMBO_TAG_P,
       GUMBO_TAG_PRE,     GUMBO_TAG_RUBY, GUMBO_TAG_S,          GUMBO_TAG_SMALL, GUMBO_TAG_SPAN, GUMBO_TAG_STRONG,
       GUMBO_TAG_STRIKE,  GUMBO_TAG_SUB,  GUMBO_TAG_SUP,        GUMBO_TAG_TABLE, GUMBO_TAG_TT,   GUMBO_TAG_U,
       GUMBO_TAG_UL,      GUMBO_TAG_VAR},
      kBreakout);
  set({GUMBO_TAG_H1, GUMBO_TAG_H2, GUMBO_TAG_H3, GUMBO_TAG_H4, GUMBO_TAG_H5, GUMBO_TAG_H6}, kHeading);
  // A template's content is read in table modes only when it starts with
  // a table part; counting it as a table context would pop where the
  // parser may ignore the tag. Left out, the model only stays deeper.
  set({GUMBO_TAG_TABLE, GUMBO_TAG_TBODY, GUMBO_TAG_THEAD, GUMBO_TAG_TFOOT, GUMBO_TAG_TR}, kTableCtx);
  set({GUMBO_TAG_TABLE, GUMBO_TAG_TBODY, GUMBO_TAG_THEAD, GUMBO_TAG_TFOOT}, kSectionCtx);
  set({GUMBO_TAG_HTML, GUMBO_TAG_TABLE, GUMBO_TAG_TEMPLATE}, kTableScope);
}

const TagTable& tag_table() {
  static const TagTable table;
  return table;
}

std::uint32_t Guard::intern(std::size_t b, std::size_t e) {
  name_.assign(s_.data() + b, e - b);
  for (char& c : name_) c = lower(c);
  GumboTag t =
      name_.size() <= 0xFFFF ? gumbo_tagn_enum(name_.data(), static_cast<unsigned>(name_.size())) : GUMBO_TAG_UNKNOWN;
  if (t != GUMBO_TAG_UNKNOWN) return static_cast<std::uint32_t>(t);
  auto [it, fresh] = unknown_ids_.emplace(name_, 0);
  if (fresh)
    it->second = static_cast<std::uint32_t>(GUMBO_TAG_LAST) + 1 + static_cast<std::uint32_t>(unknown_ids_.size());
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
std::size_t Guard::scan_attributes(std::size_t j, std::size_t budget, Attributes& a) {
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
      rewrite_references(value_begin, value_end);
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

// Numeric character references past U+10FFFF decode as U+FFFD; the parser's
// own decoding overflows on them (giving invalid UTF-8 or losing the text
// after them), so they reach it as a reference to U+FFFD instead. Called on
// the text the parser decodes references in: data, RCDATA and attribute
// values. The digits are read once, their value saturating.
void Guard::rewrite_references(std::size_t from, std::size_t to) {
  std::size_t j = from;
  while (j < to) {
    const void* p = std::memchr(s_.data() + j, '&', to - j);
    if (!p) return;
    std::size_t amp = static_cast<std::size_t>(static_cast<const char*>(p) - s_.data());
    j = amp + 1;
    if (j >= to || s_[j] != '#') continue;
    ++j;
    bool hex = j < to && (s_[j] == 'x' || s_[j] == 'X');
    if (hex) ++j;
    std::size_t digits = j;
    std::uint32_t value = 0;
    bool over = false;
    while (j < to) {
      char c = s_[j];
      std::uint32_t d;
      if (c >= '0' && c <= '9')
        d = static_cast<std::uint32_t>(c - '0');
      else if (hex && lower(c) >= 'a' && lower(c) <= 'f')
        d = static_cast<std::uint32_t>(lower(c) - 'a' + 10);
      else
        break;
      if (!over) {
        value = value * (hex ? 16 : 10) + d;
        over = value > 0x10FFFF;
      }
      ++j;
    }
    if (j > digits && over) edits.push_back(Edit{amp, j, "&#xFFFD"});
  }
}

// Tags the parser still builds from an older HTML (isindex, which it turns
// into a form with words of its own) are renamed to an unknown element, as
// the current language reads them.
void Guard::rename_obsolete(std::uint32_t id, std::size_t name_begin, std::size_t name_end) {
  if (id == GUMBO_TAG_ISINDEX) edits.push_back(Edit{name_begin, name_end, "x-isindex"});
}

// dialog and search are blocks of the current language that the parser may
// not know: as unknown elements an open p would swallow them and their end
// tags would be ignored, gluing the text after them to the text inside. In
// HTML content they are read as div, which the language parses alike. The
// id the parser sees is returned; `name_` holds the tag's lower-case name.
std::uint32_t Guard::rename_newer_block(std::uint32_t id, std::size_t name_begin, std::size_t name_end, bool start,
                                        bool html) {
  if (name_ != "dialog" && name_ != "search") return id;
  if (start ? !html : newer_blocks_open_ == 0) return id;
  if (start)
    ++newer_blocks_open_;
  else
    --newer_blocks_open_;
  edits.push_back(Edit{name_begin, name_end, "div"});
  return GUMBO_TAG_DIV;
}

}  // namespace vyr_html::detail::guard
