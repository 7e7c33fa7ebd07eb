// Page metadata for extraction. Publishers state it in several
// vocabularies at once (Open Graph and Twitter meta properties, Dublin Core
// names, schema.org JSON-LD, plain HTML), often with the site's name glued
// to the title; each key is taken from the most specific source present.
#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "vyr_core/json_string.hpp"
#include "vyr_core/unicode.hpp"
#include "vyr_html/extract_parts.hpp"
#include "vyr_html/page.hpp"

namespace vyr_html::extract {

using namespace vyr_core;
using detail::child_at;
using detail::children_of;
using detail::is_element;
using detail::is_text;
using detail::tag_of;

namespace {

// Only ASCII capitals change; every byte of a multi-byte UTF-8 sequence is 0x80 or above, so those
// bytes pass through untouched.
std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// White space runs to one space, trimmed.
std::string squash(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  // A gap is only remembered once some text has been written, and the single space is emitted just
  // before the next non-space character. So leading and trailing runs vanish: "  a \n b  " gives
  // "a b".
  bool space = false;
  for (std::size_t i = 0; i < s.size();) {
    char32_t cp = 0;
    std::size_t n = unicode::decode(s, i, cp);
    // A zero length from decode is taken as one byte, so the loop always advances.
    if (n == 0) n = 1;
    if (unicode::is_white_space(cp)) {
      space = !out.empty();
    } else {
      if (space) out += ' ';
      space = false;
      // The original bytes are copied rather than re-encoding cp, so the input's encoding is kept
      // as it was.
      out.append(s.substr(i, n));
    }
    i += n;
  }
  return out;
}

// ---------------------------------------------------------------- JSON-LD

// A JSON value, enough of one to read schema.org objects. Nesting past
// kMaxDepth is skipped over, not built.
struct JValue {
  // For Bool only the kind is recorded, not which literal. For Number the raw text is kept in str.
  // name_of reads only String, Object and Array.
  enum class Kind : std::uint8_t { Null, Bool, Number, String, Array, Object } kind = Kind::Null;
  std::string str;
  std::vector<JValue> items;      // array items, or object member values
  std::vector<std::string> keys;  // object member names, beside their values

  // This is a linear scan that returns the first member with that name, so on a duplicate key the
  // earlier value wins. The pointer refers into items and stays valid while this value is not
  // changed.
  const JValue* get(std::string_view key) const {
    if (kind != Kind::Object) return nullptr;
    for (std::size_t i = 0; i < keys.size(); ++i)
      if (keys[i] == key) return &items[i];
    return nullptr;
  }
};

// This is a recursive-descent reader over a borrowed view. i_ is the single cursor that every
// helper advances. A failure anywhere returns false, and the partly built value is then discarded
// by the caller.
class JsonReader {
 public:
  explicit JsonReader(std::string_view s) : s_(s) {}

  // Only one value is parsed; any text after it is not examined, so "{} junk" still reads as an
  // empty object.
  bool read(JValue& out) {
    if (!value(out, 0)) return false;
    ws();
    return true;
  }

 private:
  // A container met at depth 24 or deeper (the top value is depth 0) is stepped over. Its slot in
  // the parent stays Null, while the key is still recorded.
  static constexpr int kMaxDepth = 24;
  std::string_view s_;
  std::size_t i_ = 0;

  // Only the four JSON white-space characters are skipped, not Unicode spaces.
  void ws() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\n' || s_[i_] == '\r' || s_[i_] == '\t')) ++i_;
  }

  // out is expected to be a fresh value, since members and items are appended to it.
  bool value(JValue& out, int depth) {
    ws();
    if (i_ >= s_.size()) return false;
    char c = s_[i_];
    if (c == '"') {
      out.kind = JValue::Kind::String;
      return string(out.str);
    }
    if (c == '{' || c == '[') {
      if (depth >= kMaxDepth) return skip_nested();
      bool obj = c == '{';
      out.kind = obj ? JValue::Kind::Object : JValue::Kind::Array;
      ++i_;
      ws();
      // An empty container closes at once, before the member loop can demand a key or value.
      if (i_ < s_.size() && s_[i_] == (obj ? '}' : ']')) {
        ++i_;
        return true;
      }
      while (true) {
        ws();
        if (obj) {
          std::string key;
          // A member name must be a quoted string; a bare name fails the whole parse.
          if (i_ >= s_.size() || s_[i_] != '"' || !string(key)) return false;
          ws();
          if (i_ >= s_.size() || s_[i_] != ':') return false;
          ++i_;
          JValue v;
          if (!value(v, depth + 1)) return false;
          out.keys.push_back(std::move(key));
          out.items.push_back(std::move(v));
        } else {
          JValue v;
          if (!value(v, depth + 1)) return false;
          out.items.push_back(std::move(v));
        }
        ws();
        if (i_ >= s_.size()) return false;
        if (s_[i_] == ',') {
          ++i_;
          continue;
        }
        if (s_[i_] == (obj ? '}' : ']')) {
          ++i_;
          return true;
        }
        // Any character other than a comma or the matching closer fails. A trailing comma fails as
        // well: the loop then requires a key, or a value whose literal is empty.
        return false;
      }
    }
    // Literals and numbers: read to the next delimiter.
    std::size_t start = i_;
    // The scan stops at a delimiter or white space but does not check the text. Anything other
    // than true, false or null becomes a Number holding its raw characters.
    while (i_ < s_.size() && s_[i_] != ',' && s_[i_] != '}' && s_[i_] != ']' && s_[i_] != ' ' && s_[i_] != '\n' &&
           s_[i_] != '\r' && s_[i_] != '\t')
      ++i_;
    std::string_view lit = s_.substr(start, i_ - start);
    if (lit.empty()) return false;
    if (lit == "true" || lit == "false") {
      out.kind = JValue::Kind::Bool;
    } else if (lit == "null") {
      out.kind = JValue::Kind::Null;
    } else {
      out.kind = JValue::Kind::Number;
      out.str = std::string(lit);
    }
    return true;
  }

  // Past the nesting cap: brackets are counted, strings jumped over.
  bool skip_nested() {
    // The cursor sits on the opening bracket, so the first step raises depth to 1. Returning at
    // depth 0 leaves the cursor just past the matching closer. Brackets inside strings do not
    // count, because strings are jumped whole, and '}' and ']' close either kind.
    std::size_t depth = 0;
    while (i_ < s_.size()) {
      char c = s_[i_];
      if (c == '"') {
        std::string ignored;
        if (!string(ignored)) return false;
        continue;
      }
      ++i_;
      if (c == '{' || c == '[') ++depth;
      if (c == '}' || c == ']') {
        if (--depth == 0) return true;
      }
    }
    return false;
  }

  bool string(std::string& out) {
    // On failure the cursor is moved to the end, so the bounds check of every caller up the stack
    // fails and the parse unwinds.
    const std::size_t next = json_string::read(s_, i_, out);
    if (next == std::string_view::npos) {
      i_ = s_.size();
      return false;
    }
    i_ = next;
    return true;
  }
};

bool is_article_type(std::string_view t) {
  // The match is exact and case-sensitive. WebPage and CreativeWork are accepted here, but read_ld
  // treats them as fallbacks that an article replaces.
  static constexpr std::array<std::string_view, 16> kTypes = {"Article",
                                                              "NewsArticle",
                                                              "BlogPosting",
                                                              "ReportageNewsArticle",
                                                              "AnalysisNewsArticle",
                                                              "OpinionNewsArticle",
                                                              "ReviewNewsArticle",
                                                              "TechArticle",
                                                              "ScholarlyArticle",
                                                              "SocialMediaPosting",
                                                              "LiveBlogPosting",
                                                              "Report",
                                                              "WebPage",
                                                              "CreativeWork",
                                                              "Recipe",
                                                              "MedicalWebPage"};
  return std::find(kTypes.begin(), kTypes.end(), t) != kTypes.end();
}

bool type_matches(const JValue& obj) {
  const JValue* t = obj.get("@type");
  if (!t) return false;
  // @type may be one string or an array; with an array, one article-like entry is enough.
  if (t->kind == JValue::Kind::String) return is_article_type(t->str);
  if (t->kind == JValue::Kind::Array)
    for (const JValue& x : t->items)
      if (x.kind == JValue::Kind::String && is_article_type(x.str)) return true;
  return false;
}

// Strings are squashed, and an object gives its "name", so {"@type":"Person","name":"A"} yields
// "A". Arrays join non-empty entries with ", ", so [{"name":"A"},"B"] gives "A, B". Numbers,
// booleans and null give "". A date written as a number therefore reads as empty.
std::string name_of(const JValue* v) {
  if (!v) return {};
  switch (v->kind) {
    case JValue::Kind::String:
      return squash(v->str);
    case JValue::Kind::Object:
      return name_of(v->get("name"));
    case JValue::Kind::Array: {
      std::string out;
      for (const JValue& x : v->items) {
        // Arrays directly inside arrays are skipped rather than flattened.
        std::string n = x.kind == JValue::Kind::Array ? std::string() : name_of(&x);
        if (n.empty()) continue;
        if (!out.empty()) out += ", ";
        out += n;
      }
      return out;
    }
    default:
      return {};
  }
}

// Words are runs of letters and digits of any script; everything else separates them. Only ASCII
// capitals are lowered, so "The Big-Story!" gives the, big, story.
std::vector<std::string> words(std::string_view s) {
  std::vector<std::string> out;
  std::string cur;
  for (std::size_t i = 0; i < s.size();) {
    char32_t cp = 0;
    std::size_t n = unicode::decode(s, i, cp);
    if (n == 0) n = 1;
    if (unicode::is_alphabetic(cp) || unicode::is_numeric(cp)) {
      if (cp >= 'A' && cp <= 'Z') cp = cp - 'A' + 'a';
      unicode::append_utf8(cur, cp);
    } else if (!cur.empty()) {
      out.push_back(std::move(cur));
      cur.clear();
    }
    i += n;
  }
  if (!cur.empty()) out.push_back(std::move(cur));
  return out;
}

// Whether most words of `a` occur in `b`.
bool similar(std::string_view a, std::string_view b) {
  std::vector<std::string> wa = words(a), wb = words(b);
  if (wa.empty()) return false;
  std::sort(wb.begin(), wb.end());
  std::size_t hit = 0;
  for (const std::string& w : wa)
    if (std::binary_search(wb.begin(), wb.end(), w)) ++hit;
  // At least three quarters of a's words, duplicates counted, must appear in b. With 4 words and 3
  // hits, 3*4=12 >= 4*3=12, so the strings are similar; with 2 hits, 8 < 12, so they are not. An a
  // without words is never similar.
  return hit * 4 >= wa.size() * 3;
}

// found and from_webpage decide whether a later object may replace facts already taken.
struct LdFacts {
  std::string title, author, date, site_name, summary, url;
  bool found = false;
  bool from_webpage = false;
};

// Reads the first article-like object of a JSON-LD block (top level, an
// array, or an @graph list). An Article wins over a WebPage.
void read_ld(const JValue& v, LdFacts& facts, const std::string& doc_title) {
  // The same facts object is passed for every JSON-LD script of the page. The first article across
  // all blocks is therefore kept, and a WebPage taken earlier is replaced by the first later
  // article.
  std::vector<const JValue*> objs;
  auto add = [&](const JValue& x) {
    if (x.kind == JValue::Kind::Object) objs.push_back(&x);
  };
  if (v.kind == JValue::Kind::Array)
    for (const JValue& x : v.items) add(x);
  else
    add(v);
  // objs grows inside this loop, so @graph lists nested in graph items are expanded too, breadth
  // first. The cap of 256 bounds how many objects have their @graph looked at.
  for (std::size_t k = 0; k < objs.size() && k < 256; ++k) {
    if (const JValue* g = objs[k]->get("@graph"); g && g->kind == JValue::Kind::Array)
      for (const JValue& x : g->items) add(x);
  }
  for (const JValue* o : objs) {
    if (!type_matches(*o)) continue;
    const JValue* t = o->get("@type");
    // Only a single-string @type counts as a page. An array such as ["WebPage","Thing"] is handled
    // as an article.
    bool webpage = t && t->kind == JValue::Kind::String && (t->str == "WebPage" || t->str == "CreativeWork");
    // An object is skipped once something is found, unless the held facts come from a page and
    // this object is an article.
    if (facts.found && (webpage || !facts.from_webpage)) continue;
    LdFacts f;
    f.found = true;
    f.from_webpage = webpage;
    // Publishers put the story's title in either; when they differ, the
    // one that the document title repeats is it, the name by default.
    std::string name = name_of(o->get("name")), headline = name_of(o->get("headline"));
    const JValue* pub = o->get("publisher");
    std::string publisher = pub && pub->kind == JValue::Kind::Object ? name_of(pub->get("name")) : std::string();
    if (name == publisher) name.clear();  // the site's name, not the story's
    // Example with the document title "Storm hits the coast - Daily": for headline "Storm hits the
    // coast", all 4 words are found, so it is similar. For name "Storm report", 1 of 2 words is
    // found (4 < 6), so it is not. The headline is chosen.
    if (!name.empty() && !headline.empty() && name != headline)
      f.title = similar(headline, doc_title) && !similar(name, doc_title) ? headline : name;
    else
      f.title = !name.empty() ? name : headline;
    f.author = name_of(o->get("author"));
    f.date = name_of(o->get("datePublished"));
    // dateCreated is used only when datePublished is absent or not a string.
    if (f.date.empty()) f.date = name_of(o->get("dateCreated"));
    f.site_name = publisher;
    f.summary = name_of(o->get("description"));
    // The url is kept only when it is a plain string, and it is not squashed.
    if (const JValue* u = o->get("url"); u && u->kind == JValue::Kind::String) f.url = u->str;
    facts = std::move(f);
  }
}

// ---------------------------------------------------------------- dates

bool digits(std::string_view s, std::size_t at, std::size_t n) {
  // This guards the bounds itself, so callers can probe past the end of a short string and simply
  // get false.
  if (at + n > s.size()) return false;
  for (std::size_t k = 0; k < n; ++k)
    if (s[at + k] < '0' || s[at + k] > '9') return false;
  return true;
}

// Only the first three letters are compared, without regard to ASCII case, so "September", "Sept"
// and "SEP" all give 9; any other word gives 0.
int month_of(std::string_view word) {
  static constexpr std::array<std::string_view, 12> kMonths = {"jan", "feb", "mar", "apr", "may", "jun",
                                                               "jul", "aug", "sep", "oct", "nov", "dec"};
  if (word.size() < 3) return 0;
  std::string w = lower_ascii(word.substr(0, 3));
  for (std::size_t k = 0; k < kMonths.size(); ++k)
    if (w == kMonths[k]) return static_cast<int>(k) + 1;
  return 0;
}

// Pads to two digits for ISO form, so 3 gives "03" and 12 stays "12".
std::string two(int v) {
  std::string s = std::to_string(v);
  return s.size() < 2 ? "0" + s : s;
}

// An ISO 8601 form of a date as publishers write it: ISO already (kept,
// time and zone included), year/month/day with slashes, or a month name
// with a day and a year in either order. Empty when not recognised.
std::string iso_date(std::string_view raw) {
  // The input is squashed first, so stray white space and line breaks inside attribute values do
  // not spoil the position checks below.
  std::string s = squash(raw);
  std::string_view v(s);
  // Both separators must be the same character, so "2021-03/04" is rejected. The month and day are
  // range-checked, but the year in this form is not.
  if (digits(v, 0, 4) && v.size() >= 10 && (v[4] == '-' || v[4] == '/') && digits(v, 5, 2) && v[7] == v[4] &&
      digits(v, 8, 2)) {
    std::string out(v.substr(0, 10));
    out[4] = out[7] = '-';
    int m = std::stoi(out.substr(5, 2)), d = std::stoi(out.substr(8, 2));
    if (m < 1 || m > 12 || d < 1 || d > 31) return {};
    // A time is kept only in the dash form, when "HH:" follows a 'T' or a space. Digits, ':', '.',
    // '+', '-' and 'Z' are then copied, so "2021-03-04 10:20:30+01:00" becomes
    // "2021-03-04T10:20:30+01:00". "2021/03/04 10:20" keeps only the day.
    if (v[4] == '-' && v.size() > 10 && (v[10] == 'T' || v[10] == ' ') && digits(v, 11, 2) && v.size() >= 16 &&
        v[13] == ':') {
      std::size_t end = 11;
      while (end < v.size() && v[end] != ' ' &&
             ((v[end] >= '0' && v[end] <= '9') || v[end] == ':' || v[end] == '.' || v[end] == '+' || v[end] == '-' ||
              v[end] == 'Z'))
        ++end;
      out += 'T';
      out.append(v.substr(11, end - 11));
    }
    return out;
  }
  // This is the compact form: "20210304" gives "2021-03-04". A ninth digit means a longer number
  // such as a timestamp, which falls through to the word scan and is ignored there as neither 2
  // nor 4 digits long.
  if (digits(v, 0, 8) && (v.size() == 8 || !(v[8] >= '0' && v[8] <= '9'))) {
    int m = std::stoi(std::string(v.substr(4, 2))), d = std::stoi(std::string(v.substr(6, 2)));
    if (m >= 1 && m <= 12 && d >= 1 && d <= 31) return std::string(v.substr(0, 4)) + "-" + two(m) + "-" + two(d);
  }
  // Words: find a month name, a day (1 or 2 digits) and a year (4 digits).
  int month = 0, day = 0, year = 0;
  std::size_t i = 0;
  // Tokens are runs of digits or of letters. The first 4-digit number is the year, the first 1–2
  // digit number is the day, and the first word that month_of recognises is the month. "Published
  // March 4, 2021" and "4 March 2021" both give "2021-03-04".
  while (i < v.size()) {
    while (i < v.size() && !((v[i] >= '0' && v[i] <= '9') || std::isalpha(static_cast<unsigned char>(v[i])))) ++i;
    std::size_t start = i;
    bool num = i < v.size() && v[i] >= '0' && v[i] <= '9';
    while (i < v.size() && (num ? (v[i] >= '0' && v[i] <= '9') : std::isalpha(static_cast<unsigned char>(v[i])) != 0))
      ++i;
    std::string_view w = v.substr(start, i - start);
    // After skipping separators, the token is empty only at the end of the input, where the
    // increment just ends the loop.
    if (w.empty()) {
      ++i;
      continue;
    }
    if (num) {
      if (w.size() == 4 && !year)
        year = std::stoi(std::string(w));
      else if (w.size() <= 2 && !day)
        day = std::stoi(std::string(w));
    } else if (!month) {
      month = month_of(w);
    }
  }
  // Years from 1900 to 2199 are accepted; anything else returns empty so the caller tries its next
  // source.
  if (month && day >= 1 && day <= 31 && year >= 1900 && year < 2200)
    return std::to_string(year) + "-" + two(month) + "-" + two(day);
  return {};
}

// ---------------------------------------------------------------- titles

std::size_t word_count(std::string_view s) {
  // Words here are runs between ASCII spaces only. That is enough because titles reach this
  // function already squashed, and a separator such as "|" counts as a word.
  std::size_t n = 0;
  bool in = false;
  for (char c : s) {
    bool sp = c == ' ';
    if (!sp && !in) ++n;
    in = !sp;
  }
  return n;
}

// A document title often carries the site's name after a separator
// ("Story | Site") or a section before a colon ("Section: Story"). The
// story's part is taken when it stands alone as a title; short remainders
// mean the separator was part of the title.
std::string clean_title(const std::string& title, const std::vector<std::string>& headings) {
  // The slash, "»", ">" and "\" separators mark a breadcrumb-like title. The check after the loop
  // uses that marking to decide whether a short remainder may stand.
  static constexpr std::array<std::string_view, 8> kSeps = {
      " | ", " - ", " \xe2\x80\x93 ", " \xe2\x80\x94 ", " \xc2\xbb ", " / ", " > ", " \\ "};
  std::size_t orig_words = word_count(title);
  std::size_t first = std::string::npos, first_len = 0, last = std::string::npos;
  bool hierarchical = false;
  // first and last are tracked across all separator kinds and all their occurrences, so a mixed
  // title like "A | B - C" has first at " | " and last at " - ".
  for (std::string_view sep : kSeps) {
    for (std::size_t at = title.find(sep); at != std::string::npos; at = title.find(sep, at + 1)) {
      if (first == std::string::npos || at < first) {
        first = at;
        first_len = sep.size();
      }
      if (last == std::string::npos || at > last) last = at;
      if (sep == " \xc2\xbb " || sep == " / " || sep == " > " || sep == " \\ ") hierarchical = true;
    }
  }
  std::string cur = title;
  if (last != std::string::npos) {
    cur = title.substr(0, last);
    // When fewer than three words come before the last separator, the site name is taken to lead
    // instead. "News - Storm hits the east coast" becomes "Storm hits the east coast".
    if (word_count(cur) < 3) cur = title.substr(first + first_len);
    std::size_t n = word_count(cur);
    // Four words or fewer are taken to mean the separator belonged to the title, and the whole
    // title is returned. The exception is a breadcrumb separator where the remainder has exactly
    // one word fewer than the title. So "Storm hits the east coast | Daily News" keeps its
    // five-word story, while "Storm hits the coast | Daily News" stays whole.
    if (n <= 4 && (!hierarchical || n + 1 != orig_words)) cur = title;
    return cur;
  }
  std::size_t colon = title.find(": ");
  if (colon == std::string::npos) return title;
  // When a page heading repeats the full title, the colon is part of the story's title and is
  // kept.
  for (const std::string& h : headings)
    if (h == title) return title;
  // The text after the last ": " is tried first, then the text after the first one. A prefix over
  // five words, or a remainder under three words, keeps the whole title. "Politics: Storm hits the
  // coast" gives "Storm hits the coast".
  cur = title.substr(title.rfind(": ") + 2);
  if (word_count(cur) < 3) cur = title.substr(colon + 2);
  if (word_count(title.substr(0, colon)) > 5) return title;
  return word_count(cur) >= 3 ? cur : title;
}

// Metadata values escaped twice (an entity written as "&amp;#233;") read
// as the character meant; only numeric and the five XML entities.
std::string unescape(const std::string& s) {
  // The text is returned unchanged when it has no '&'. Decoding is a single pass, so "&amp;lt;"
  // becomes "&lt;" and not "<".
  if (s.find('&') == std::string::npos) return s;
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    if (s[i] != '&') {
      out += s[i++];
      continue;
    }
    std::size_t semi = s.find(';', i);
    // Without a ';' within 12 characters the '&' is plain text and is copied as is.
    if (semi == std::string::npos || semi - i > 12) {
      out += s[i++];
      continue;
    }
    std::string_view ent(s.data() + i + 1, semi - i - 1);
    static constexpr std::pair<std::string_view, std::string_view> kNamed[] = {
        {"amp", "&"}, {"lt", "<"}, {"gt", ">"}, {"quot", "\""}, {"apos", "'"}};
    bool done = false;
    for (auto [name, text] : kNamed) {
      if (ent == name) {
        out += text;
        done = true;
        break;
      }
    }
    // Numeric references are decimal, or hex after x or X. A name not in the table, or a
    // non-digit, leaves the whole reference as written.
    if (!done && ent.size() >= 2 && ent[0] == '#') {
      bool hexa = ent[1] == 'x' || ent[1] == 'X';
      std::string_view digits_part = ent.substr(hexa ? 2 : 1);
      std::uint64_t cp = 0;
      bool ok = !digits_part.empty();
      for (char c : digits_part) {
        int d = (c >= '0' && c <= '9')         ? c - '0'
                : hexa && c >= 'a' && c <= 'f' ? c - 'a' + 10
                : hexa && c >= 'A' && c <= 'F' ? c - 'A' + 10
                                               : -1;
        if (d < 0) {
          ok = false;
          break;
        }
        // Clamping at 0x110000 keeps a long run of digits from overflowing while still marking the
        // value as out of range.
        cp = std::min<std::uint64_t>(cp * (hexa ? 16 : 10) + static_cast<std::uint64_t>(d), 0x110000);
      }
      if (ok) {
        // Zero, values past U+10FFFF and surrogate halves are written as U+FFFD, so append_utf8
        // only ever gets a valid scalar value.
        if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp < 0xE000)) cp = 0xFFFD;
        unicode::append_utf8(out, static_cast<char32_t>(cp));
        done = true;
      }
    }
    if (done) {
      i = semi + 1;
    } else {
      out += s[i++];
    }
  }
  return out;
}

// A byline as the page shows it, without the "By" before the name and the
// separators after it.
std::string clean_byline(std::string a) {
  // At most one prefix is removed, and only when a name follows it, so a bare "By " is left alone.
  for (std::string_view by : {"By ", "by ", "BY ", "By: ", "by: "}) {
    if (a.size() > by.size() && a.compare(0, by.size(), by) == 0) {
      a.erase(0, by.size());
      break;
    }
  }
  // Dashes, '|', ',', middle dots and spaces are stripped repeatedly from the end, so "A. Writer,
  // |" becomes "A. Writer".
  auto trailing = [](std::string_view s) {
    for (std::string_view t : {"\xe2\x80\x94", "\xe2\x80\x93", "|", "-", ",", "\xc2\xb7", " "})
      if (s.size() >= t.size() && s.substr(s.size() - t.size()) == t) return t.size();
    return std::size_t{0};
  };
  while (std::size_t n = trailing(a)) a.erase(a.size() - n);
  // Handles (@name) are accounts, not names.
  if (!a.empty() && a[0] == '@') a.clear();
  return a;
}

}  // namespace

// The tree is walked depth-first with an explicit stack. Children are pushed in reverse, so they
// pop in document order, and every "first of each" rule below depends on that order. title, base,
// meta, link and script end with continue, so their children are never visited and they skip the
// byline check.
PageMeta read_metadata(const GumboNode* document) {
  PageMeta m;
  // meta name/property/itemprop (lower case, white space removed, dots as
  // colons) to content, the first of each.
  struct MetaEntry {
    std::string key, value;
    // This is set only for the property attribute (the check is attr[0]=='p'); name and itemprop
    // entries leave it false.
    bool property;
  };
  std::vector<MetaEntry> metas;
  // A property (the Open Graph way) is the more deliberate statement.
  auto meta = [&](std::string_view key) -> std::string {
    const MetaEntry* found = nullptr;
    // Entries with empty values are ignored. The first property entry with the key wins even if a
    // name entry came before it; otherwise the first name or itemprop entry wins.
    for (const MetaEntry& e : metas) {
      if (e.key != key || e.value.empty()) continue;
      if (e.property) return e.value;
      if (!found) found = &e;
    }
    return found ? found->value : std::string();
  };
  std::string html_title, canonical, time_date, time_pub, dom_byline;
  std::vector<std::string> headings;  // the first few h1 and h2 texts
  LdFacts ld;

  std::vector<const GumboNode*> stack{document};
  // The flag is set on reaching body and never cleared, so byline detection runs only for body and
  // the elements after it.
  bool in_body = false;
  while (!stack.empty()) {
    const GumboNode* n = stack.back();
    stack.pop_back();
    if (n->type == GUMBO_NODE_DOCUMENT) {
      const GumboVector& kids = children_of(n);
      // The document node's children are pushed whatever their type; non-elements are dropped when
      // popped.
      for (unsigned k = kids.length; k-- > 0;) stack.push_back(child_at(kids, k));
      continue;
    }
    if (!is_element(n)) continue;
    GumboTag t = tag_of(n);
    switch (t) {
      case GUMBO_TAG_HTML:
        // This breaks rather than continues, so the walk goes on into head and body.
        if (const char* lang = detail::attribute(n, "lang")) m.language = squash(lang);
        break;
      case GUMBO_TAG_TITLE:
        if (html_title.empty()) html_title = squash(detail::text_content(n));
        continue;
      case GUMBO_TAG_BASE:
        if (const char* href = detail::attribute(n, "href"); href && m.base_href.empty()) m.base_href = squash(href);
        continue;
      case GUMBO_TAG_META: {
        const char* content = detail::attribute(n, "content");
        if (!content) continue;
        // The property, name and itemprop attributes of one element each add their own entries,
        // all sharing the same content.
        for (const char* attr : {"property", "name", "itemprop"}) {
          const char* k = detail::attribute(n, attr);
          if (!k) continue;
          // One element may state several properties, space-separated.
          std::string key;
          // The appended space makes the last name in the list flush like the others.
          std::string names = lower_ascii(k) + " ";
          for (char c : names) {
            if (c == ' ' || c == '\t' || c == '\n') {
              if (!key.empty()) metas.push_back(MetaEntry{std::move(key), squash(content), attr[0] == 'p'});
              key.clear();
              continue;
            }
            key += c == '.' ? ':' : c;
          }
        }
        // http-equiv content-language is recorded as a name-style entry, so a property could
        // outrank it.
        if (const char* he = detail::attribute(n, "http-equiv"))
          if (lower_ascii(he) == "content-language")
            metas.push_back(MetaEntry{"content-language", squash(content), false});
        continue;
      }
      case GUMBO_TAG_LINK: {
        const char* rel = detail::attribute(n, "rel");
        const char* href = detail::attribute(n, "href");
        // Only the first canonical link counts, and rel must be exactly "canonical" after
        // lower-casing.
        if (rel && href && canonical.empty() && lower_ascii(rel) == "canonical") canonical = squash(href);
        continue;
      }
      case GUMBO_TAG_SCRIPT: {
        const char* type = detail::attribute(n, "type");
        // The type is compared after squashing and lower-casing, so " Application/LD+JSON " still
        // matches.
        if (type && lower_ascii(squash(type)) == "application/ld+json") {
          std::string text = detail::text_content(n);
          // text_content leaves out script text: read the text children.
          if (text.empty()) {
            const GumboVector& kids = children_of(n);
            for (unsigned k = 0; k < kids.length; ++k)
              if (is_text(child_at(kids, k))) text += detail::text_of(child_at(kids, k));
          }
          // Pages written as XHTML wrap the JSON in CDATA or a comment.
          std::string_view body = unicode::trim(text);
          // Each wrapper is checked in turn, so a comment inside a CDATA section is removed as
          // well. Only the text before the last closer is kept.
          for (auto [open, close] : {std::pair<std::string_view, std::string_view>{"<![CDATA[", "]]>"},
                                     std::pair<std::string_view, std::string_view>{"<!--", "-->"}}) {
            if (body.substr(0, open.size()) == open) {
              body.remove_prefix(open.size());
              std::size_t end = body.rfind(close);
              if (end != std::string_view::npos) body = body.substr(0, end);
            }
          }
          JValue v;
          // html_title holds only a title element already visited. A JSON-LD block that comes
          // before the title element is compared against an empty title, and then the name wins
          // over the headline.
          if (JsonReader(body).read(v)) read_ld(v, ld, html_title);
        }
        continue;
      }
      case GUMBO_TAG_BODY:
        in_body = true;
        break;
      case GUMBO_TAG_H1:
      case GUMBO_TAG_H2:
        // Up to 16 h1 and h2 texts are kept, squashed, for clean_title's check for a heading that
        // repeats the title.
        if (headings.size() < 16) headings.push_back(squash(detail::text_content(n)));
        break;
      case GUMBO_TAG_TIME: {
        const char* dt = detail::attribute(n, "datetime");
        if (dt) {
          const char* ip = detail::attribute(n, "itemprop");
          // The raw datetime is stored, and iso_date squashes it later. time_pub needs a pubdate
          // attribute or an itemprop of datePublished, while time_date takes the first time
          // element of any kind.
          bool pub = detail::attribute(n, "pubdate") || (ip && lower_ascii(ip) == "datepublished");
          if (pub && time_pub.empty()) time_pub = dt;
          if (time_date.empty()) time_date = dt;
        }
        break;
      }
      default:
        break;
    }
    // This check runs for each element visited in the body until a byline is found. It matches
    // rel="author", an itemprop containing "author", or a class or id containing "byline".
    if (in_body && dom_byline.empty()) {
      const char* rel = detail::attribute(n, "rel");
      const char* ip = detail::attribute(n, "itemprop");
      bool by = (rel && lower_ascii(rel) == "author") || (ip && lower_ascii(ip).find("author") != std::string::npos);
      if (!by) {
        std::string names;
        if (const char* c = detail::attribute(n, "class")) names = lower_ascii(c);
        if (const char* id = detail::attribute(n, "id")) names += " " + lower_ascii(id);
        by = names.find("byline") != std::string::npos;
      }
      if (by) {
        std::string text = squash(detail::text_content(n));
        // Empty or long texts (100 bytes or more) are passed over, so the walk goes on to later
        // elements, this one's descendants included.
        if (!text.empty() && text.size() < 100) dom_byline = text;
      }
    }
    // Only element children are pushed; text is read through text_content where needed.
    const GumboVector& kids = children_of(n);
    for (unsigned k = kids.length; k-- > 0;) {
      const GumboNode* c = child_at(kids, k);
      if (is_element(c)) stack.push_back(c);
    }
  }

  // The keys are tried in the order given, and the first non-empty meta value is returned.
  auto first = [&](std::initializer_list<std::string_view> keys) -> std::string {
    for (std::string_view k : keys) {
      std::string v = meta(k);
      if (!v.empty()) return v;
    }
    return {};
  };

  // The order is JSON-LD, then the listed meta keys, then the document title. Only the document
  // title goes through clean_title; meta titles are kept as they are.
  m.title = ld.title;
  if (m.title.empty())
    m.title = first({"dc:title", "dcterm:title", "og:title", "weibo:article:title", "weibo:webpage:title", "title",
                     "twitter:title", "parsely-title", "sailthru:title"});
  if (m.title.empty()) m.title = clean_title(html_title, headings);

  m.author = ld.author;
  if (m.author.empty())
    m.author = first(
        {"dc:creator", "dcterm:creator", "author", "article:author_name", "parsely-author", "sailthru:author", "byl"});
  // A value containing "://" is a profile URL rather than a name; this can replace a JSON-LD
  // author too. article:author is used only when it is not itself a URL.
  if (m.author.empty() || m.author.find("://") != std::string::npos) {
    std::string a = meta("article:author");
    m.author = a.find("://") == std::string::npos ? a : std::string();
  }
  if (m.author.empty()) m.author = dom_byline;
  // Every source passes through clean_byline, so a meta "By A. Writer" is trimmed like the page
  // byline.
  m.author = clean_byline(m.author);

  // The candidates are tried in this order. One that iso_date cannot read is skipped, and the
  // search goes on to the next.
  for (const std::string& raw :
       {ld.date, meta("article:published_time"), meta("datepublished"), meta("parsely-pub-date"), meta("sailthru:date"),
        meta("dc:date"), meta("dcterm:date"), meta("dcterms:created"), meta("date"), meta("pubdate"),
        meta("publishdate"), meta("og:published_time"), time_pub, time_date}) {
    if (raw.empty()) continue;
    std::string iso = iso_date(raw);
    if (!iso.empty()) {
      m.date = iso;
      break;
    }
  }

  m.site_name = ld.site_name;
  if (m.site_name.empty()) m.site_name = first({"og:site_name"});

  // The lang attribute on html takes precedence. The meta fallbacks turn a locale such as "en_GB"
  // into "en-GB".
  if (m.language.empty()) {
    m.language = first({"content-language", "dc:language", "og:locale"});
    std::replace(m.language.begin(), m.language.end(), '_', '-');  // en_GB is a locale; en-GB the tag
  }

  // The first canonical link comes before og:url.
  m.url = canonical;
  if (m.url.empty()) m.url = meta("og:url");

  m.summary = ld.summary;
  if (m.summary.empty())
    m.summary = first({"dc:description", "dcterm:description", "og:description", "weibo:article:description",
                       "weibo:webpage:description", "description", "twitter:description"});
  // Only these four fields are unescaped. The URL, date and language are left as read.
  for (std::string* v : {&m.title, &m.author, &m.site_name, &m.summary}) *v = unescape(*v);
  return m;
}

}  // namespace vyr_html::extract
