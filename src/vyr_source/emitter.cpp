// The VYR source writer. One function per node kind writes into one output
// string. Two things make it more than a printer:
//
// - Escaping follows how the parser reads each place. Literal markup
//   characters in text are always escaped; the first character of a line is
//   escaped only where that line would otherwise be read as something else
//   (a directive, a list item, a metadata line, a blank line that ends a
//   body). A Text that follows another Text starts with an escape, since an
//   escape is the one way to make the parser start a new Text there.
//
// - A block is only written where the grammar can hold it. A section body and
//   a list item's continuation lines end at the first blank line, so only
//   blocks that need no blank line fit there, and two paragraphs in a row
//   would join. A block that does not fit is handed to the nearest context
//   that takes any block (the document, or a quote) and written after the
//   block being written there. Its text survives; only its place changes.
//
// Inline constructs whose closing marker would be found too early (a "*"
// inside emphasis, a "]" inside link text) are written without their markers:
// the text stays, the formatting goes. All work is linear in the output,
// times the nesting depth for the few checks that rescan a nested run.
#include "vyr_source/emitter.hpp"

#include <algorithm>
#include <charconv>
#include <limits>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "vyr_core/byte_scan.hpp"
#include "vyr_core/number_format.hpp"
#include "vyr_core/overload.hpp"
#include "vyr_core/unicode.hpp"
#include "vyr_parser/parse.hpp"
#include "vyr_source/output.hpp"

namespace vyr_source {

namespace {

using namespace vyr_core;
using namespace std::string_view_literals;
namespace u = vyr_core::unicode;

// How the parser will read the run being written.
enum class Flow : std::uint8_t {
  Line,         // a paragraph: one line read as it is; line feeds become spaces
  TrimmedLine,  // a title, caption, list item or cell: one line, trimmed
  Body,         // a directive body: lines as they are, up to a blank, "@" or metadata line
  Leaf,         // leaf skill content: trimmed lines, blank ones skipped, up to an "@" line
  Container,    // container skill content: trimmed lines, up to a closer or skill directive
};

// Where a block is written: anywhere (the document, a quote), in a section
// body (no blank lines), or in list-item continuation lines (no blank lines,
// and every line loses its indentation).
enum class Place : std::uint8_t { Full, Body, Continuation };

// A table row splits at every "|", escaped or not: in a cell the nearest
// form of one is the full-width bar.
constexpr std::string_view kCellBar = "\uff5c";

// Bytes of text whose writing depends on more than the byte itself: markers
// and line feeds everywhere; in a cell or before a link also what those look
// at. Most text is neither, and the smaller set is the cheaper search.
using DecisionBytes = vyr_core::bytes::ByteSet<'*', '`', '[', '~', '\\', '\n'>;
using AttrValueBytes = vyr_core::bytes::ByteSet<'=', ',', ']', '\n'>;
using CellOrLinkDecisionBytes = vyr_core::bytes::ByteSet<'*', '`', '[', '~', '\\', '\n', '-', '!', '@', '|'>;

// string_view::find_first_of searches the set once per byte of the text;
// this searches the text once.
template <char... Cs>
bool has_any(std::string_view s) {
  return bytes::find_any<Cs...>(s.data(), s.data() + s.size()) != s.data() + s.size();
}

bool multiline(Flow f) { return f == Flow::Body || f == Flow::Leaf || f == Flow::Container; }

bool is_ascii_letter(char c) { return static_cast<unsigned char>((c | 0x20) - 'a') < 26; }

// A printable ASCII byte other than a space: no white space starts or ends there.
bool is_ascii_graphic(char c) { return static_cast<unsigned char>(c - 0x21) < 0x5e; }

// Whether trimming would change `v`; most values start and end with a
// printable ASCII byte, which answers it without decoding.
bool trims(std::string_view v) {
  if (v.empty() || (is_ascii_graphic(v.front()) && is_ascii_graphic(v.back()))) return false;
  return v != u::trim(v);
}

bool is_marker(char c) { return c == '*' || c == '`' || c == '[' || c == '~' || c == '\\'; }

bool is_space_at(std::string_view s, std::size_t i) {
  char32_t cp;
  u::decode(s, i, cp);
  return u::is_white_space(cp);
}

bool is_break(const Inline* i) {
  return i && (std::holds_alternative<SoftBreak>(*i) || std::holds_alternative<HardBreak>(*i));
}

bool quote_wrapped(std::string_view v) {
  if (v.size() == 1) return v[0] == '"' || v[0] == '\'';
  return v.size() >= 2 && ((v.front() == '"' && v.back() == '"') || (v.front() == '\'' && v.back() == '\''));
}

// Text an attribute list can carry: it ends at the first "]", splits at
// every "," and is one line.
bool attr_safe(std::string_view v) { return !has_any<',', ']', '\n'>(v); }

bool is_closing_fence(std::string_view line) {
  std::string_view t = u::trim(line);
  return t.size() >= 3 && t.find_first_not_of('`') == std::string_view::npos;
}

// A code line that would close a fence or read as "@end". Most code lines
// start with a printable ASCII byte that is neither, and are answered there.
bool closes_code(std::string_view line) {
  std::size_t i = 0;
  while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
  if (i < line.size()) {
    unsigned char c = static_cast<unsigned char>(line[i]);
    if (c > ' ' && c < 0x80 && c != '`' && c != '@') return false;
  }
  return is_closing_fence(line) || u::trim(line) == "@end";
}

template <class F>
void for_each_line(std::string_view text, F&& f) {
  std::size_t start = 0;
  for (;;) {
    std::size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) {
      f(text.substr(start));
      return;
    }
    f(text.substr(start, nl - start));
    start = nl + 1;
  }
}

// Whether `code` survives as fenced code in `place` (and with `lang`).
bool fits_fence(const CodeBlock& c, Place place) {
  if (c.attrs.id || !c.attrs.pairs.empty()) return false;
  if (c.lang) {
    std::string_view l = *c.lang;
    if (l.empty() || l != u::trim(l) || l[0] == '`' || l.find('\n') != std::string_view::npos) return false;
  }
  if (c.code.empty()) return true;
  bool ok = true;
  for_each_line(c.code, [&](std::string_view line) {
    if (!ok) return;
    if (closes_code(line)) ok = false;
    if (place == Place::Full) return;
    if (u::is_blank(line) || line[0] == '@' || vyr_parser::is_metadata_line(line)) ok = false;
    if (place == Place::Continuation && u::trim_start(line).size() != line.size()) ok = false;
  });
  return ok;
}

// Whether `code` survives as an "@code" directive body.
bool fits_code_directive(const CodeBlock& c, bool exact = true) {
  std::optional<std::string_view> lang = c.attrs.get("lang");
  if (exact && (lang.has_value() != c.lang.has_value() || (lang && *lang != *c.lang))) return false;
  if (c.attrs.id && !attr_safe(*c.attrs.id)) return false;
  for (const auto& [k, v] : c.attrs.pairs)
    if (!attr_safe(k) || !attr_safe(v) || k.find('=') != std::string::npos || k == "id" || k != u::trim(k))
      return false;
  if (c.code.empty()) return true;
  bool ok = true;
  for_each_line(c.code, [&](std::string_view line) {
    if (u::is_blank(line) || line[0] == '@' || vyr_parser::is_metadata_line(line) || u::trim(line) == "@end")
      ok = false;
  });
  return ok;
}

// Asks for the next block while this one is written: the writer walks blocks
// in order, but between two of them it reads their text elsewhere, and the
// next block's kind (at its end) would otherwise be waited for.
inline void prefetch_next(const Block& b, const vyr_core::Vector<Block>& blocks) {
  const Block* next = &b + 1;
  if (next == blocks.data() + blocks.size()) return;
  const char* p = reinterpret_cast<const char*>(next);
  for (std::size_t off = 0; off < sizeof(Block); off += 64) __builtin_prefetch(p + off);
}

// Views into the document, or into strings the caller keeps alive until the
// directive line is written.
struct Pair {
  std::string_view key;
  std::string_view value;
};

class Writer {
 public:
  Writer(Output& out) : out_(out) {}

  void document(const Document& doc) {
    bool any = false;
    for (const auto& [k, v] : doc.metadata) {
      std::string line = "#" + std::string(k) + ": x";
      if (!vyr_parser::is_metadata_line(line) || k != u::trim(k)) continue;
      out_ += '#';
      out_ += k;
      out_ += ':';
      if (!v.empty()) {
        out_ += ' ';
        // A metadata value is one line: the nearest form of a line feed is a space.
        for (char c : v) out_ += c == '\n' ? ' ' : c;
      }
      out_ += '\n';
      any = true;
    }
    full(doc.blocks, !any);
  }

 private:
  Output& out_;
  std::string prefix_;         // "> " per quote, "  " per list continuation
  std::size_t line_mark_ = 0;  // output size after the current line's prefix
  // A blank line owed before the next line, as the length of the prefix it
  // is written with (an outer context's prefix is the start of an inner
  // one's); npos when none is owed.
  std::size_t pending_blank_ = std::string::npos;
  std::vector<std::vector<const Block*>*> spill_;
  std::vector<Pair> pairs_;

  Flow flow_ = Flow::Line;
  bool at_line_start_ = false;
  bool cell_ = false;
  Place para_place_ = Place::Full;
  std::size_t run_start_ = 0;                   // output size where the current run began
  std::size_t strong_end_ = std::string::npos;  // output size just after the last strong's closing "**"

  // ------------------------------------------------------------ lines

  void begin_line() {
    if (pending_blank_ != std::string::npos) {
      out_ += blank_line(pending_blank_);
      out_ += '\n';
      pending_blank_ = std::string::npos;
    }
    if (!prefix_.empty()) out_ += prefix_;
    line_mark_ = out_.size();
  }

  // An empty line inside a quote is ">", not "> ".
  void end_line() {
    if (out_.size() == line_mark_)
      while (!out_.empty() && out_.back() == ' ' && out_.size() > line_mark_ - prefix_.size()) out_.pop_back();
    out_ += '\n';
  }

  std::string_view blank_line(std::size_t prefix_len) const {
    std::string_view p = std::string_view(prefix_).substr(0, prefix_len);
    while (!p.empty() && p.back() == ' ') p.remove_suffix(1);
    return p;
  }

  // ------------------------------------------------------------ contexts

  // Any block fits here; blocks that did not fit deeper down follow the
  // block they came from.
  void full(const vyr_core::Vector<vyr_core::Block>& blocks, bool first) {
    std::vector<const Block*> spill;
    spill_.push_back(&spill);
    auto one = [&](const Block& b) {
      if (!first) pending_blank_ = prefix_.size();
      std::size_t before = out_.size();
      block(b, Place::Full);
      if (out_.size() != before)
        first = false;
      else if (!first)
        pending_blank_ = std::string::npos;
    };
    for (const Block& b : blocks) {
      prefetch_next(b, blocks);
      one(b);
      for (std::size_t k = 0; k < spill.size(); ++k) one(*spill[k]);
      spill.clear();
    }
    spill_.pop_back();
  }

  // Lines without blank lines between blocks: a section body or list-item
  // continuation lines. Once one block does not fit, it and every later one
  // move out, so their order is kept.
  void body(const vyr_core::Vector<vyr_core::Block>& blocks, Place place) {
    const Block* prev = nullptr;
    bool moving = false;
    for (const Block& b : blocks) {
      prefetch_next(b, blocks);
      if (!moving && fits_body(b, prev, place)) {
        std::size_t before = out_.size();
        block(b, place);
        if (out_.size() != before) prev = &b;
      } else {
        moving = true;
        spill_.back()->push_back(&b);
      }
    }
  }

  static bool fits_body(const Block& b, const Block* prev, Place place) {
    auto same = [&](auto* tag) {
      using T = std::remove_pointer_t<decltype(tag)>;
      return prev && std::holds_alternative<T>(prev->kind);
    };
    return std::visit(
        Overload{
            [&](const Paragraph& p) {
              return !same((Paragraph*)nullptr) &&
                     !(!p.content.empty() && std::holds_alternative<Reference>(p.content[0]));
            },
            [&](const List& l) {
              if (prev && std::holds_alternative<List>(prev->kind) && std::get<List>(prev->kind).ordered == l.ordered)
                return false;
              if (place == Place::Continuation)
                for (const ListItem& it : l.items)
                  if (!it.children.empty()) return false;
              return true;
            },
            [&](const BlockQuote&) { return !same((BlockQuote*)nullptr); },
            [&](const CodeBlock& c) { return fits_fence(c, place); },
            [&](const ThematicBreak&) { return true; },
            [&](const auto&) { return false; },
        },
        b.kind.base());
  }

  // ------------------------------------------------------------ blocks

  void block(const Block& b, Place place) {
    std::visit(Overload{
                   [&](const Section& s) { section(s); },
                   [&](const Paragraph& p) { paragraph(p, place); },
                   [&](const SemanticBlock& s) {
                     directive(directive_name(s.block_type), pairs_of(s.attrs), s.attrs.id,
                               s.title ? &*s.title : nullptr);
                     body_run(s.content, Flow::Body);
                   },
                   [&](const Callout& c) { callout(c); },
                   [&](const Table& t) { table(t); },
                   [&](const Figure& m) { media("figure", m); },
                   [&](const Audio& m) { media("audio", m); },
                   [&](const Video& m) { media("video", m); },
                   [&](const CodeBlock& c) { code(c, place); },
                   [&](const BlockQuote& q) { quote(q); },
                   [&](const List& l) { list(l, place); },
                   [&](const SkillBlock& s) { skill(s); },
                   [&](const ThematicBreak&) {
                     begin_line();
                     out_ += "---"sv;
                     end_line();
                   },
               },
               b.kind.base());
  }

  // A paragraph line that starts with "@" is read as a directive; one of an
  // unknown name gives back a paragraph of the whole line, which is the same.
  static bool reads_as_directive(std::string_view line) {
    if (u::trim(line) == "@end") return true;
    std::string_view name = vyr_parser::directive_name_of(line);
    static constexpr std::string_view kNames[] = {
        "section",     "claim",          "evidence", "definition", "theorem", "assumption", "result", "conclusion",
        "requirement", "recommendation", "callout",  "code",       "table",   "figure",     "audio",  "video"};
    for (std::string_view n : kNames)
      if (name == n) return true;
    return vyr_parser::is_skill_block_type(name).has_value();
  }

  void paragraph(const Paragraph& p, Place place) {
    para_place_ = place;
    std::size_t mark = out_.size();
    std::size_t blank = pending_blank_;
    begin_line();
    std::size_t text_start = out_.size();
    run_in(p.content, Flow::Line);
    if (out_.size() == text_start) {
      out_.resize(mark);
      pending_blank_ = blank;
      return;
    }
    end_line();
  }

  void section(const Section& s) {
    directive("section", pairs_of(s.attrs), s.attrs.id, &s.title);
    body(s.children, Place::Body);
  }

  void callout(const Callout& c) {
    std::vector<Pair>& pairs = pairs_of(c.attrs);
    static constexpr std::string_view kNames[] = {"note", "warning", "info", "tip"};
    std::optional<std::string_view> given = c.attrs.get("type");
    CalloutType read = CalloutType::Note;
    if (given) {
      for (std::size_t i = 1; i < 4; ++i)
        if (*given == kNames[i]) read = static_cast<CalloutType>(i);
    }
    if (read != c.callout_type) {
      // The type is read from the "type" attribute alone.
      std::erase_if(pairs, [](const Pair& p) { return p.key == "type"; });
      pairs.push_back({"type", kNames[static_cast<std::size_t>(c.callout_type)]});
      std::sort(pairs.begin(), pairs.end(), [](const Pair& a, const Pair& b) { return a.key < b.key; });
    }
    directive("callout", pairs, c.attrs.id, nullptr);
    body_run(c.content, Flow::Body);
  }

  void table(const Table& t) {
    directive("table", pairs_of(t.attrs), t.attrs.id, t.caption ? &*t.caption : nullptr);
    std::size_t width = !t.headers.empty() ? t.headers.size() : !t.rows.empty() ? t.rows[0].size() : 0;
    if (!t.headers.empty()) row(t.headers);
    if (!t.headers.empty() || !t.rows.empty()) {
      begin_line();
      out_ += '|';
      for (std::size_t i = 0; i < std::max<std::size_t>(width, 1); ++i) out_ += "---|"sv;
      end_line();
    }
    for (const auto& r : t.rows) row(r);
  }

  void row(const vyr_core::Vector<vyr_core::InlineRun>& cells) {
    begin_line();
    out_ += '|';
    cell_ = true;
    for (const InlineRun& c : cells) {
      out_ += ' ';
      run_in(c, Flow::TrimmedLine);
      out_ += " |"sv;
    }
    cell_ = false;
    end_line();
  }

  void media(std::string_view name, const Media& m) {
    std::vector<Pair> pairs;
    for (Pair& p : pairs_of(m.attrs)) {
      std::string_view k = p.key;
      bool taken = (k == "src" && !m.src.empty()) || (k == "alt" && m.meta.alt) || (k == "width" && m.meta.width) ||
                   (k == "height" && m.meta.height) || (k == "duration" && m.meta.duration) ||
                   (k == "mime" && m.meta.mime) || (k == "poster" && m.meta.poster);
      if (!taken) pairs.push_back(std::move(p));
    }
    auto add = [&](std::string_view k, std::string_view v) { pairs.push_back({k, v}); };
    std::string width, height, duration;
    if (!m.src.empty()) add("src", m.src);
    if (m.meta.alt) add("alt", *m.meta.alt);
    if (m.meta.width) add("width", width = std::to_string(*m.meta.width));
    if (m.meta.height) add("height", height = std::to_string(*m.meta.height));
    if (m.meta.duration) {
      double d = *m.meta.duration;
      if (d != d)
        duration = "NaN";
      else if (d == std::numeric_limits<double>::infinity())
        duration = "inf";
      else if (d == -std::numeric_limits<double>::infinity())
        duration = "-inf";
      else
        append_shortest_decimal(duration, d);
      add("duration", duration);
    }
    if (m.meta.mime) add("mime", *m.meta.mime);
    if (m.meta.poster) add("poster", *m.meta.poster);
    std::stable_sort(pairs.begin(), pairs.end(), [](const Pair& a, const Pair& b) { return a.key < b.key; });
    directive(name, pairs, m.attrs.id, m.caption ? &*m.caption : nullptr);
  }

  void code(const CodeBlock& c, Place place) {
    // Attributes that the fence cannot keep: "@code", whose "lang" attribute
    // is also its language, is the nearer form when its lines allow it.
    bool keep_attrs = (c.attrs.id || !c.attrs.pairs.empty()) && fits_code_directive(c, false);
    if (place == Place::Full && !fits_fence(c, place) && (fits_code_directive(c) || keep_attrs)) {
      std::vector<Pair>& pairs = pairs_of(c.attrs);
      if (c.lang && !c.attrs.get("lang")) {
        pairs.push_back({"lang", *c.lang});
        std::sort(pairs.begin(), pairs.end(), [](const Pair& a, const Pair& b) { return a.key < b.key; });
      }
      directive("code", pairs, c.attrs.id, nullptr);
      if (!c.code.empty())
        for_each_line(c.code, [&](std::string_view line) {
          begin_line();
          out_ += line;
          end_line();
        });
      return;
    }
    // Fenced; in the full place this is also the nearest form of code that
    // fits neither way: attributes are lost, and a line that would close the
    // fence or read as "@end" gets a leading backslash.
    begin_line();
    out_ += "```"sv;
    if (c.lang && fits_fence(CodeBlock{c.lang, {}, {}}, Place::Full)) out_ += *c.lang;
    end_line();
    if (!c.code.empty())
      for_each_line(c.code, [&](std::string_view line) {
        begin_line();
        if (closes_code(line)) out_ += '\\';
        out_ += line;
        end_line();
      });
    begin_line();
    out_ += "```"sv;
    end_line();
  }

  void quote(const BlockQuote& q) {
    std::size_t before = out_.size();
    prefix_ += "> ";
    full(q.content, true);
    if (out_.size() == before) {
      begin_line();
      end_line();
    }
    prefix_.resize(prefix_.size() - 2);
  }

  void list(const List& l, Place place) {
    std::size_t n = 0;
    for (const ListItem& it : l.items) {
      begin_line();
      if (l.ordered) {
        char digits[20];
        out_.append(digits, std::to_chars(digits, digits + sizeof digits, ++n).ptr);
        out_ += ". "sv;
      } else {
        out_ += "- "sv;
      }
      std::size_t text_start = out_.size();
      run_in(it.content, Flow::TrimmedLine);
      bool nest = !l.ordered && place != Place::Continuation && !it.children.empty();
      bool empty = !l.ordered && out_.size() == text_start;
      if (empty && !nest) out_.pop_back();  // "-" alone
      end_line();
      if (nest) {
        std::size_t after_item = out_.size();
        prefix_ += "  ";
        body(it.children, Place::Continuation);
        prefix_.resize(prefix_.size() - 2);
        // Every child moved out: the item is "-" alone after all.
        if (empty && out_.size() == after_item) out_.erase(text_start - 1, 1);
      } else {
        for (const Block& c : it.children) spill_.back()->push_back(&c);
      }
    }
  }

  void skill(const SkillBlock& s) {
    directive(directive_name(s.skill_type), pairs_of(s.attrs), s.attrs.id, s.title ? &*s.title : nullptr);
    bool container = is_container(s.skill_type);
    body_run(s.content, container ? Flow::Container : Flow::Leaf);
    for (const Block& c : s.children) {
      prefetch_next(c, s.children);
      if (container && std::holds_alternative<SkillBlock>(c.kind))
        skill(std::get<SkillBlock>(c.kind));
      else
        spill_.back()->push_back(&c);
    }
    if (container) {
      begin_line();
      out_ += "@/"sv;
      out_ += directive_name(s.skill_type);
      end_line();
    }
  }

  // ------------------------------------------------------------ directive lines

  // A pair named "id" would read back as the id.
  static bool key_safe(std::string_view k) { return k != "id"; }

  // The pairs a directive line writes, in one vector kept for the whole
  // document: a directive line is written before the next one is built.
  std::vector<Pair>& pairs_of(const Attrs& a) {
    std::vector<Pair>& pairs = pairs_;
    pairs.clear();
    pairs.reserve(a.pairs.size());
    for (const auto& [k, v] : a.pairs)
      if (key_safe(k)) pairs.push_back({k, v});
    return pairs;
  }

  // An attribute list cannot hold ",", "]" or a line feed in any form, nor a
  // key "=": the nearest value keeps the text with a look-alike "＝" for
  // "=" in keys, "‚" for ",", "］"
  // for "]" and a space for a line feed.
  void value(std::string_view v, bool key = false) {
    bool quote = !key && (trims(v) || quote_wrapped(v));
    if (quote) out_ += '"';
    const char* p = v.data();
    const char* end = p + v.size();
    // Most values hold none of those bytes: one test, then one copy.
    if (!bytes::contains_any(AttrValueBytes{}, p, end)) {
      out_.append(p, end);
    } else {
      for (;;) {
        const char* q = bytes::find_in(AttrValueBytes{}, p, end);
        out_.append(p, q);
        if (q == end) break;
        char c = *q;
        if (c == '=' && key)
          out_ += "\uff1d"sv;
        else if (c == ',')
          out_ += "\u201a"sv;
        else if (c == ']')
          out_ += "\uff3d"sv;
        else if (c == '\n')
          out_ += ' ';
        else
          out_ += c;
        p = q + 1;
      }
    }
    if (quote) out_ += '"';
  }

  void directive(std::string_view name, const std::vector<Pair>& pairs, const std::optional<vyr_core::String>& id,
                 const InlineRun* title) {
    begin_line();
    out_ += '@';
    out_ += name;
    bool with_id = id.has_value();
    if (with_id || !pairs.empty()) {
      out_ += '[';
      std::string_view sep;
      if (with_id) {
        if (id->empty() || id->find('=') != std::string::npos) out_ += "id="sv;
        value(*id);
        sep = ", "sv;
      }
      for (const Pair& p : pairs) {
        out_ += sep;
        value(p.key, true);
        out_ += '=';
        value(p.value);
        sep = ", "sv;
      }
      out_ += ']';
    }
    if (title) {
      std::size_t mark = out_.size();
      out_ += ": "sv;
      run_in(*title, Flow::TrimmedLine);
      if (out_.size() == mark + 2) out_.resize(mark);
    }
    end_line();
  }

  // Content lines under a directive line; none when the run writes nothing.
  void body_run(const InlineRun& run, Flow flow) {
    if (run.empty()) return;
    std::size_t mark = out_.size();
    begin_line();
    std::size_t text_start = out_.size();
    run_in(run, flow);
    // A run that ends in a line feed: that last line cannot be written.
    while (out_.size() == line_mark_ && out_.size() > text_start) {
      out_.resize(line_mark_ - prefix_.size() - 1);
      std::size_t slashes = 0;
      while (slashes < out_.size() - text_start && out_[out_.size() - 1 - slashes] == '\\') ++slashes;
      if (slashes % 2 == 1) out_.pop_back();
      std::size_t last_feed = out_.view().rfind('\n');
      line_mark_ = (last_feed == std::string::npos ? 0 : last_feed + 1) + prefix_.size();
      if (line_mark_ < text_start) line_mark_ = text_start;
    }
    if (out_.size() == text_start) {
      out_.resize(mark);
      return;
    }
    end_line();
  }

  // ------------------------------------------------------------ inlines

  void run_in(const InlineRun& run, Flow flow) {
    Flow saved = flow_;
    flow_ = flow;
    at_line_start_ = true;
    run_start_ = out_.size();
    inlines(run);
    trim_line_end();
    flow_ = saved;
    at_line_start_ = false;
  }

  // Where lines are trimmed, white space at the end of one is lost whatever
  // is written, and the backslash that escaped it would then stand last and
  // read as a literal one: drop both.
  void trim_line_end() {
    if (flow_ != Flow::TrimmedLine && flow_ != Flow::Leaf && flow_ != Flow::Container) return;
    std::size_t floor = std::max(run_start_, line_mark_);
    for (;;) {
      std::string_view line = out_.view().substr(floor);
      std::size_t keep = u::trim_end(line).size();
      if (keep == line.size()) return;
      std::size_t slashes = 0;
      while (slashes < keep && line[keep - 1 - slashes] == '\\') ++slashes;
      if (slashes % 2 == 1) --keep;
      out_.resize(floor + keep);
    }
  }

  void newline() {
    trim_line_end();
    // An empty line would end a body or be skipped: escaping the line feed
    // keeps it.
    if (out_.size() == line_mark_ && line_mark_ > run_start_) out_ += '\\';
    end_line();
    begin_line();
    at_line_start_ = true;
  }

  void inlines(const InlineRun& run) {
    bool after_text = false;
    const Inline* const end = run.data() + run.size();
    for (const Inline* at = run.data(); at != end; ++at) {
      const Inline& in = *at;
      const Inline* next = at + 1 != end ? at + 1 : nullptr;
      // Text is most inlines: no visit for it.
      if (const Text* t = std::get_if<Text>(&in.base())) {
        text(t->text, after_text, next);
        after_text = true;
        continue;
      }
      markup(in);
      after_text = false;
    }
  }

  // Every inline but Text, out of line so the loop above stays small.
  [[gnu::noinline]] void markup(const Inline& in) {
    // A "*" right after a strong's closing "**" would move the closer.
    bool unwrap =
        strong_end_ == out_.size() && (std::holds_alternative<Emphasis>(in) || std::holds_alternative<Strong>(in));
    std::visit(Overload{
                   [&](const Text&) {},
                   [&](const Emphasis& e) { delimited(e.content, "*", unwrap); },
                   [&](const Strong& s) {
                     if (delimited(s.content, "**", unwrap)) strong_end_ = out_.size();
                   },
                   [&](const InlineCode& c) { inline_code(c.code); },
                   [&](const Link& l) { link(l); },
                   [&](const Image& m) { image(m); },
                   [&](const Reference& r) { reference(r.target); },
                   [&](const Footnote& f) { delimited(f.content, "~", false); },
                   [&](const SoftBreak&) { line_break(); },
                   [&](const HardBreak&) { line_break(); },
               },
               in.base());
  }

  // Emphasis, strong and footnotes close at the first closing marker in the
  // raw text, escaped or not, so content that holds one is written bare.
  bool delimited(const InlineRun& content, std::string_view marker, bool unwrap) {
    if (unwrap) {
      inlines(content);
      return false;
    }
    std::size_t mark = out_.size();
    bool line_start = at_line_start_;
    out_ += marker;
    at_line_start_ = false;
    inlines(content);
    std::string_view inner = out_.view().substr(mark + marker.size());
    // An empty emphasis "**" would read as a strong marker.
    const char* from = inner.data();
    const char* to = from + inner.size();
    // The markers are "*", "**" (emphasis, strong) and "~" (footnote).
    bool has_marker_byte = marker[0] == '*' ? bytes::contains_any(bytes::ByteSet<'*'>{}, from, to)
                                            : bytes::contains_any(bytes::ByteSet<'~'>{}, from, to);
    bool bare = (marker.size() == 1 && marker[0] == '*' && inner.empty()) ||
                (has_marker_byte && (marker.size() == 1 || inner.find(marker) != std::string_view::npos));
    if (bare) {
      unwrap_at(mark, marker.size(), line_start);
      return false;
    }
    out_ += marker;
    return true;
  }

  // Whether `s` can go verbatim between markers on the lines of this flow.
  bool verbatim_ok(std::string_view s) const {
    if (s.find('\n') == std::string_view::npos) return true;
    if (!multiline(flow_)) return false;
    bool ok = true, first = true;
    for_each_line(s, [&](std::string_view line) {
      if (first) {
        first = false;
        return;
      }
      std::string_view left = u::trim_start(line);
      if (left.empty() || left[0] == '@' || (flow_ == Flow::Body && vyr_parser::is_metadata_line(line)) ||
          (flow_ != Flow::Body && u::trim(line) != line))
        ok = false;
    });
    return ok;
  }

  void verbatim(std::string_view s) {
    const char* p = s.data();
    const char* end = p + s.size();
    for (;;) {
      const char* q = bytes::find_any<'\n', '|'>(p, end);
      out_.append(p, q);
      if (q == end) break;
      if (*q == '|') {
        if (cell_)
          out_ += kCellBar;
        else
          out_ += '|';
      } else if (multiline(flow_)) {
        end_line();
        begin_line();
      } else {
        out_ += ' ';
      }
      p = q + 1;
    }
    at_line_start_ = false;
  }

  void inline_code(const vyr_core::String& code) {
    // A code span cannot escape a backtick, nor, in a cell, the "---" that
    // makes a table row read as the delimiter row: such code is written as
    // text.
    if (code.find('`') != std::string::npos || reads_as_delimiter_row(code)) {
      text(code, false, nullptr);
      return;
    }
    out_ += '`';
    verbatim(code);
    out_ += '`';
  }

  // Takes away an opening marker written at `mark` whose construct could not
  // be closed; the content now stands where the marker stood, so a line
  // start there is looked at again.
  void unwrap_at(std::size_t mark, std::size_t len, bool line_start) {
    out_.erase(mark, len);
    if (line_start && mark == out_.size()) at_line_start_ = true;
    if (line_start && mark < out_.size() && escape_at_line_start(out_.view().substr(mark), 0, nullptr))
      out_.insert(mark, '\\');
  }

  // A cell ends at any bar, inside a target or a code span too: there the
  // nearest form of a bar is its look-alike.
  void append_in_cell(std::string_view s) {
    if (!cell_) {
      out_ += s;
      return;
    }
    for (char c : s) {
      if (c == '|')
        out_ += kCellBar;
      else
        out_ += c;
    }
  }

  // A row holding "---" anywhere reads as the delimiter row, and code spans
  // and targets cannot escape a "-": in a cell, such code or target is
  // written as text, where the third "-" is escaped.
  bool reads_as_delimiter_row(std::string_view raw) const { return cell_ && raw.find("---") != std::string_view::npos; }

  void link(const Link& l) {
    std::size_t mark = out_.size();
    bool line_start = at_line_start_;
    bool url_ok = !has_any<')', '\n'>(l.url) && !reads_as_delimiter_row(l.url);
    if (url_ok) {
      out_ += '[';
      at_line_start_ = false;
    }
    inlines(l.text);
    if (!url_ok || out_.view().substr(mark + 1).find(']') != std::string_view::npos) {
      // The nearest form keeps the target as text after the link's text.
      if (url_ok) unwrap_at(mark, 1, line_start);
      if (!l.url.empty()) text(" (" + l.url + ")", false, nullptr);
      return;
    }
    out_ += "]("sv;
    append_in_cell(l.url);
    out_ += ')';
  }

  void image(const Image& m) {
    if (has_any<']', '\n'>(m.alt) || has_any<')', '\n'>(m.src) || reads_as_delimiter_row(m.alt) ||
        reads_as_delimiter_row(m.src)) {
      text(m.alt + (m.src.empty() ? "" : " (" + m.src + ")"), false, nullptr);
      return;
    }
    out_ += "!["sv;
    append_in_cell(m.alt);
    out_ += "]("sv;
    append_in_cell(m.src);
    out_ += ')';
    at_line_start_ = false;
  }

  void reference(const vyr_core::String& target) {
    // At the start of a body or leaf line "@" would end the block.
    bool line_ok = !(at_line_start_ && (flow_ == Flow::Body || flow_ == Flow::Leaf));
    if (!line_ok || has_any<']', '\n'>(target) || reads_as_delimiter_row(target)) {
      text("@ref[" + target + "]", false, nullptr);
      return;
    }
    out_ += "@ref["sv;
    append_in_cell(target);
    out_ += ']';
    at_line_start_ = false;
  }

  void line_break() {
    if (!multiline(flow_)) {
      text(" ", false, nullptr);
      return;
    }
    if (at_line_start_) out_ += '\\';  // an empty line would end the body
    newline();
  }

  // Whether the line that starts at `i` of `s` holds only white space up to
  // its end (a line feed, or the end of the run with nothing but a break after).
  static bool rest_blank(std::string_view s, std::size_t i, const Inline* next) {
    while (i < s.size() && s[i] != '\n') {
      if (!is_space_at(s, i)) return false;
      i += u::char_len(s, i);
    }
    return i < s.size() || !next || is_break(next);
  }

  static std::string_view line_at(std::string_view s, std::size_t i) {
    std::size_t nl = s.find('\n', i);
    return s.substr(i, nl == std::string_view::npos ? std::string_view::npos : nl - i);
  }

  // Whether white space starting a paragraph's line at `i` of `s` needs a
  // backslash. Indentation is kept at the start of a paragraph, except where
  // it would be trimmed away or leave a line that reads as a break, an
  // ordered item or a blank line. In a body a paragraph may follow a list,
  // whose items take indented lines as their own. A paragraph is one line:
  // its line feeds are written as spaces, so the line goes on past them, and
  // a text that starts with a line feed is judged as one that starts with a
  // space (the second writing of the same document must be the first).
  bool indent_needs_escape(std::string_view s, std::size_t i, const Inline* next) const {
    if (para_place_ != Place::Full) return true;
    std::size_t j = i;
    while (j < s.size() && (s[j] == '\n' || is_space_at(s, j))) j += u::char_len(s, j);
    if (j == s.size()) return !next || is_break(next);
    return s[j] == '-' || (s[j] >= '0' && s[j] <= '9');
  }

  bool escape_at_line_start(std::string_view s, std::size_t i, const Inline* next) const {
    char c = s[i];
    bool space = is_space_at(s, i);
    switch (flow_) {
      case Flow::Line: {
        if (c == '>') return true;
        if (c == '@') {
          if (para_place_ != Place::Full) return true;
          std::string_view line = line_at(s, i);
          // A name that runs to the end of this text goes on into the next
          // inline's first character, unless that is a link's "[" or a break.
          bool continues = line.size() == s.size() - i && next && !is_break(next) &&
                           !std::holds_alternative<Link>(*next) &&
                           vyr_parser::directive_name_of(line).size() + 1 == line.size();
          return !continues && reads_as_directive(line);
        }
        if (space) return indent_needs_escape(s, i, next);
        if (c == '-') return i + 1 == s.size() ? !next : (s[i + 1] == ' ' || s[i + 1] == '-' || s[i + 1] == '\n');
        if (c == '#') return vyr_parser::is_metadata_line(line_at(s, i));
        if (c >= '0' && c <= '9') {
          std::size_t j = i;
          while (j < s.size() && s[j] >= '0' && s[j] <= '9') ++j;
          return j + 1 < s.size() && s[j] == '.' && (s[j + 1] == ' ' || s[j + 1] == '\n');
        }
        return false;
      }
      case Flow::TrimmedLine:
        return space;
      case Flow::Body:
        if (c == '@') return true;
        if (c == '#') return vyr_parser::is_metadata_line(line_at(s, i));
        return space && rest_blank(s, i, next);
      case Flow::Leaf:
        return space || c == '@';
      case Flow::Container: {
        if (space) return true;
        if (c != '@') return false;
        std::string_view line = line_at(s, i);
        return (line.size() >= 2 && line[1] == '/') || u::trim(line) == "@end" ||
               vyr_parser::is_skill_block_type(vyr_parser::directive_name_of(line)).has_value();
      }
    }
    return false;
  }

  // Most texts hold no byte that needs a decision and start no line, or start
  // one with a letter, which reads as nothing else: those are copied whole
  // without the general loop below.
  void text(std::string_view s, bool split, const Inline* next) {
    if (!split && (!at_line_start_ || (!s.empty() && is_ascii_letter(s[0])))) {
      const char* from = s.data();
      const char* end = s.data() + s.size();
      const bool plain = cell_ ? !bytes::contains_any(CellOrLinkDecisionBytes{}, from, end)
                               : !bytes::contains_any(DecisionBytes{}, from, end) &&
                                     !(next && std::holds_alternative<Link>(*next) &&
                                       bad_end_before_link(s) != std::string_view::npos);
      if (plain) {
        out_ += s;
        at_line_start_ = false;
        return;
      }
    }
    text_with_decisions(s, split, next);
  }

  // Before a link, a text's last "!" would make the link an image and a
  // last "@ref" would make it a reference; nothing else in it changes. Where
  // such an ending starts in `s`; npos when it has none.
  static std::size_t bad_end_before_link(std::string_view s) {
    if (!s.empty() && s.back() == '!') return s.size() - 1;
    if (s.ends_with("@ref")) return s.size() - 4;
    return std::string_view::npos;
  }

  [[gnu::noinline]] void text_with_decisions(std::string_view s, bool split, const Inline* next) {
    bool next_link = next && std::holds_alternative<Link>(*next);
    const bool wide = cell_ || next_link;
    const std::size_t bad_end = next_link ? bad_end_before_link(s) : std::string_view::npos;
    for (std::size_t i = 0; i < s.size();) {
      // Most text needs no decision: copy runs of such bytes whole.
      if (!at_line_start_ && (i > 0 || !split)) {
        const char* from = s.data() + i;
        const char* end = s.data() + s.size();
        const std::size_t j = static_cast<std::size_t>(
            (wide ? bytes::find_in(CellOrLinkDecisionBytes{}, from, end) : bytes::find_in(DecisionBytes{}, from, end)) -
            s.data());
        if (j > i) {
          out_.append(s.data() + i, j - i);
          i = j;
          continue;
        }
      }
      std::size_t n = u::char_len(s, i);
      char c = s[i];
      if (c == '\n') {
        if (multiline(flow_)) {
          if (at_line_start_) out_ += '\\';
          newline();
          i += 1;
          split = false;
          continue;
        }
      }
      bool esc = (i == 0 && split) || is_marker(c);
      if (c == '\n') {
        // One-line flows: the nearest form of a line feed is a space.
        if (at_line_start_ && (flow_ == Flow::TrimmedLine || (flow_ == Flow::Line && indent_needs_escape(s, i, next))))
          esc = true;
        if (esc) out_ += '\\';
        out_ += ' ';
        at_line_start_ = false;
        i += 1;
        continue;
      }
      // Most lines start with a letter, which no flow reads as markup.
      if (at_line_start_ && !is_ascii_letter(c) && escape_at_line_start(s, i, next)) esc = true;
      if (cell_ && c == '-' && out_.size() >= 2 && out_.view().substr(out_.size() - 2) == "--") esc = true;
      if (i == bad_end) esc = true;
      if (esc) out_ += '\\';
      if (cell_ && c == '|')
        out_ += kCellBar;
      else
        out_.append(s.data() + i, n);
      at_line_start_ = false;
      i += n;
    }
  }
};

}  // namespace

std::string render_vyr(const Document& doc, std::size_t source_size) {
  // Canonical source runs a little longer than most sources (indentation,
  // escapes): an eighth more is reserved, which costs nothing until written,
  // so that the text is not copied into a larger block near its end.
  Output out(source_size + source_size / 8 + 4096);
  Writer(out).document(doc);
  return out.take();
}

}  // namespace vyr_source
