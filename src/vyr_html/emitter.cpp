// The HTML writer. One pass over the tree appends the page to one string:
// emit_block and emit_inlines call themselves for nested blocks and inlines,
// nothing is indented, and line feeds stand only after block elements.
// Text and attribute values go through one escaper for the four characters
// that matter in both places; addresses first pass the script-scheme test.
#include "vyr_html/emitter.hpp"

#include <algorithm>
#include <array>

#include "vyr_core/arena.hpp"
#include "vyr_core/byte_scan.hpp"
#include "vyr_core/number_format.hpp"
#include "vyr_core/overload.hpp"
#include "vyr_html/vocabulary.hpp"

namespace vyr_html {

namespace emitter {

namespace {

using namespace vyr_core;

// Byte to its replacement; null for bytes copied as they are.
constexpr std::array<const char*, 256> make_escape_table() {
  // Every entry but these four stays null, and append_escaped indexes the table only at bytes that
  // bytes::find_html_special stops at, so that scanner's set of bytes must be exactly these four.
  std::array<const char*, 256> t{};
  t['&'] = "&amp;";
  t['<'] = "&lt;";
  t['>'] = "&gt;";
  t['"'] = "&quot;";
  return t;
}
constexpr auto kEscape = make_escape_table();

// ` name="value"` with the value escaped.
void attr(std::string& out, std::string_view name, std::string_view value) {
  // The leading space lets callers append attributes straight after the tag name; for example,
  // attr(out, "alt", "a<b") appends ` alt="a&lt;b"`.
  out += ' ';
  out += name;
  out += "=\"";
  append_escaped(out, value);
  out += '"';
}

// An address attribute: written empty when following or loading the address
// would run script.
void url_attr(std::string& out, std::string_view name, std::string_view url) {
  // The attribute is still written, with an empty value, so the element keeps the same shape
  // whichever way the test goes.
  attr(out, name, is_unsafe_url(url) ? std::string_view() : url);
}

void id_attr(std::string& out, const Attrs& attrs) {
  if (attrs.id) attr(out, "id", *attrs.id);
}

// Digits only, so the value needs no escaping.
void uint_attr(std::string& out, std::string_view name, std::uint32_t value) {
  out += ' ';
  out += name;
  out += "=\"";
  append_uint(out, value);
  out += '"';
}

// "<tag>" + inlines + "</tag>"; `tag` is the bare element name.
void wrapped(std::string& out, std::string_view tag, const InlineRun& run) {
  // The tag name is written unescaped, so callers pass only literal element names.
  out += '<';
  out += tag;
  out += '>';
  emit_inlines(out, run);
  out += "</";
  out += tag;
  out += '>';
}

// The level is passed through unchanged; only emit_section raises it for its own children.
void emit_children(std::string& out, const vyr_core::Vector<vyr_core::Block>& blocks, std::uint8_t level) {
  for (const Block& b : blocks) emit_block(out, b, level);
}

void emit_section(std::string& out, const Section& s, std::uint8_t level) {
  out += "<section";
  id_attr(out, s.attrs);
  out += '>';
  // The heading digit is the level capped at 6: top-level sections (level 2) get h2, and a section
  // at level 9 still gets h6.
  const char h = static_cast<char>('0' + std::min<int>(level, 6));
  out += "<h";
  out += h;
  out += '>';
  emit_inlines(out, s.title);
  out += "</h";
  out += h;
  out += '>';
  // Level 255 stays 255 instead of wrapping to 0 in the uint8_t, so deep nesting never yields a
  // bad heading tag.
  emit_children(out, s.children, level == 255 ? level : static_cast<std::uint8_t>(level + 1));
  out += "</section>\n";
}

void emit_table(std::string& out, const Table& t) {
  out += "<table";
  id_attr(out, t.attrs);
  out += '>';
  if (t.caption) wrapped(out, "caption", *t.caption);
  // An empty header run writes no thead; a body row with no cells still writes an empty tr.
  if (!t.headers.empty()) {
    out += "<thead><tr>";
    for (const InlineRun& cell : t.headers) wrapped(out, "th", cell);
    out += "</tr></thead>";
  }
  if (!t.rows.empty()) {
    out += "<tbody>";
    for (const auto& row : t.rows) {
      out += "<tr>";
      for (const InlineRun& cell : row) wrapped(out, "td", cell);
      out += "</tr>";
    }
    out += "</tbody>";
  }
  out += "</table>\n";
}

void emit_figure(std::string& out, const Figure& f) {
  out += "<figure";
  id_attr(out, f.attrs);
  out += "><img";
  url_attr(out, "src", f.src);
  attr(out, "alt", f.meta.alt ? std::string_view(*f.meta.alt) : std::string_view());
  if (f.meta.width) uint_attr(out, "width", *f.meta.width);
  if (f.meta.height) uint_attr(out, "height", *f.meta.height);
  out += '>';
  if (f.caption) wrapped(out, "figcaption", *f.caption);
  out += "</figure>\n";
}

void emit_audio(std::string& out, const Audio& a) {
  // Without a MIME type the address goes on the audio element; with one it goes on a source child
  // beside the type, which is where parse_audio looks for both.
  out += "<audio controls";
  if (!a.meta.mime) url_attr(out, "src", a.src);
  id_attr(out, a.attrs);
  out += '>';
  if (a.meta.mime) {
    out += "<source";
    url_attr(out, "src", a.src);
    attr(out, "type", *a.meta.mime);
    out += '>';
  }
  if (a.caption) wrapped(out, "p", *a.caption);
  out += "</audio>\n";
}

void emit_video(std::string& out, const Video& v) {
  out += "<video controls";
  // Only src, width, height and poster are written, in that order; the poster gets the same
  // script-scheme test as src.
  url_attr(out, "src", v.src);
  id_attr(out, v.attrs);
  if (v.meta.width) uint_attr(out, "width", *v.meta.width);
  if (v.meta.height) uint_attr(out, "height", *v.meta.height);
  if (v.meta.poster) url_attr(out, "poster", *v.meta.poster);
  out += '>';
  if (v.caption) wrapped(out, "p", *v.caption);
  out += "</video>\n";
}

void emit_list(std::string& out, const List& l, std::uint8_t level) {
  // Item children get the list's level unchanged, so a section inside an item gets the same
  // heading level as one beside the list.
  const std::string_view tag = l.ordered ? "ol" : "ul";
  out += '<';
  out += tag;
  out += '>';
  for (const ListItem& item : l.items) {
    out += "<li>";
    emit_inlines(out, item.content);
    emit_children(out, item.children, level);
    out += "</li>";
  }
  out += "</";
  out += tag;
  out += ">\n";
}

void emit_skill(std::string& out, const SkillBlock& s, std::uint8_t level) {
  // The title as h3 and the content as p are the forms try_parse_vyr_div reads back: the first h3
  // becomes the title, the first p the content, and later ones become children.
  out += "<div class=\"";
  out += vocabulary::class_of(vocabulary::kSkill, s.skill_type);
  out += '"';
  id_attr(out, s.attrs);
  out += '>';
  if (s.title) wrapped(out, "h3", *s.title);
  if (!s.content.empty()) wrapped(out, "p", s.content);
  emit_children(out, s.children, level);
  out += "</div>\n";
}

}  // namespace

// Each pass copies the run up to the next special byte and then that byte's replacement; "a&b"
// becomes "a", "&amp;", "b". The loop ends when the scanner returns end.
void append_escaped(std::string& out, std::string_view text) {
  const char* p = text.data();
  const char* end = p + text.size();
  for (;;) {
    const char* q = bytes::find_html_special(p, end);
    out.append(p, q);
    if (q == end) return;
    out += kEscape[static_cast<unsigned char>(*q)];
    p = q + 1;
  }
}

// The input size is only a lower bound, since each replaced byte grows to four to six bytes.
std::string escape_html(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  append_escaped(out, text);
  return out;
}

// The check strips leading bytes up to 0x20, skips tab, LF and CR anywhere, and lowercases ASCII,
// keeping at most 16 bytes; " JaVa\tscript:x" reads as "javascript:x" and is refused. 16 bytes
// cover the longest prefix, "data:image/jpeg" at 15.
bool is_unsafe_url(std::string_view url) {
  // Only the first few significant characters decide; read them the way a
  // browser's URL parser does before it looks at the scheme.
  char head[16];
  std::size_t n = 0;
  std::size_t i = 0;
  while (i < url.size() && static_cast<unsigned char>(url[i]) <= 0x20) ++i;
  for (; i < url.size() && n < sizeof head; ++i) {
    char c = url[i];
    if (c == '\t' || c == '\n' || c == '\r') continue;
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
    head[n++] = c;
  }
  const std::string_view h(head, n);
  auto starts = [&](std::string_view prefix) { return h.substr(0, prefix.size()) == prefix; };
  if (starts("javascript:") || starts("vbscript:") || starts("file:")) return true;
  // Among data: addresses, only the four raster image types listed here pass; any other data:
  // address is refused.
  if (!starts("data:")) return false;
  return !(starts("data:image/png") || starts("data:image/gif") || starts("data:image/jpeg") ||
           starts("data:image/webp"));
}

void emit_inlines(std::string& out, const InlineRun& inlines) {
  for (const Inline& in : inlines) {
    std::visit(Overload{
                   [&](const Text& t) { append_escaped(out, t.text); },
                   [&](const Emphasis& e) { wrapped(out, "em", e.content); },
                   [&](const Strong& s) { wrapped(out, "strong", s.content); },
                   [&](const InlineCode& c) {
                     out += "<code>";
                     append_escaped(out, c.code);
                     out += "</code>";
                   },
                   [&](const Link& l) {
                     out += "<a";
                     url_attr(out, "href", l.url);
                     out += '>';
                     emit_inlines(out, l.text);
                     out += "</a>";
                   },
                   [&](const Image& i) {
                     // Inline images get the same src test as figures; alt is always written,
                     // empty if the text is empty.
                     out += "<img";
                     url_attr(out, "src", i.src);
                     attr(out, "alt", i.alt);
                     out += '>';
                   },
                   [&](const Reference& r) {
                     // The target is written twice, as the fragment after # and as the visible
                     // text, and escaped each time.
                     out += "<a class=\"";
                     out += vocabulary::kReferenceClass;
                     out += "\" href=\"#";
                     append_escaped(out, r.target);
                     out += "\">";
                     append_escaped(out, r.target);
                     out += "</a>";
                   },
                   [&](const Footnote& f) {
                     // A footnote's content is written inline at its place, inside a sup with the
                     // footnote class.
                     out += "<sup class=\"";
                     out += vocabulary::kFootnoteClass;
                     out += "\">";
                     emit_inlines(out, f.content);
                     out += "</sup>";
                   },
                   [&](const SoftBreak&) { out += '\n'; },
                   [&](const HardBreak&) { out += "<br>\n"; },
               },
               in.base());
  }
}

// The level only affects sections; every other block passes it on unchanged to its children.
void emit_block(std::string& out, const Block& block, std::uint8_t level) {
  std::visit(Overload{
                 [&](const Section& s) { emit_section(out, s, level); },
                 [&](const Paragraph& p) {
                   wrapped(out, "p", p.content);
                   out += '\n';
                 },
                 [&](const SemanticBlock& s) {
                   // The p is written even when the content is empty. Read back, the first strong
                   // child becomes the title and each later p replaces the content, so one p keeps
                   // the round trip exact.
                   out += "<div class=\"";
                   out += vocabulary::class_of(vocabulary::kSemantic, s.block_type);
                   out += '"';
                   id_attr(out, s.attrs);
                   out += '>';
                   if (s.title) wrapped(out, "strong", *s.title);
                   wrapped(out, "p", s.content);
                   out += "</div>\n";
                 },
                 [&](const Callout& c) {
                   // The general callout class comes first and the type class second;
                   // parse_vyr_callout takes the first class that matches the callout list and
                   // reads only the first p child.
                   out += "<aside class=\"";
                   out += vocabulary::kCalloutClass;
                   out += ' ';
                   out += vocabulary::class_of(vocabulary::kCallout, c.callout_type);
                   out += "\">";
                   wrapped(out, "p", c.content);
                   out += "</aside>\n";
                 },
                 [&](const Table& t) { emit_table(out, t); },
                 [&](const Figure& f) { emit_figure(out, f); },
                 [&](const Audio& a) { emit_audio(out, a); },
                 [&](const Video& v) { emit_video(out, v); },
                 [&](const CodeBlock& c) {
                   // The "language-" prefix is the one parse_pre removes from the code element's
                   // class to recover the language.
                   out += "<pre><code";
                   if (c.lang) {
                     out += " class=\"language-";
                     append_escaped(out, *c.lang);
                     out += '"';
                   }
                   out += '>';
                   append_escaped(out, c.code);
                   out += "</code></pre>\n";
                 },
                 [&](const BlockQuote& q) {
                   // Unlike other blocks, the opening tag here is followed by a line feed, since
                   // the children are blocks that end with their own.
                   out += "<blockquote>\n";
                   emit_children(out, q.content, level);
                   out += "</blockquote>\n";
                 },
                 [&](const List& l) { emit_list(out, l, level); },
                 [&](const SkillBlock& s) { emit_skill(out, s, level); },
                 [&](const ThematicBreak&) { out += "<hr>\n"; },
             },
             block.kind.base());
}

std::string emit_html(const Document& doc, std::size_t source_size) {
  std::string out = vyr_core::take_spare_string();  // pages already in place
  // The halving is done before the multiplication: for a 10001-byte source, 10001 / 2 = 5000,
  // times 3 is 15000, plus 4096 gives 19096 bytes reserved.
  out.reserve(source_size / 2 * 3 + 4096);
  out += "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n  <meta charset=\"utf-8\">\n  <title>";
  // With no title entry the title element is written empty; the description meta appears only when
  // a summary exists.
  if (const vyr_core::String* title = doc.metadata.find("title")) append_escaped(out, *title);
  out += "</title>\n";
  if (const vyr_core::String* summary = doc.metadata.find("summary")) {
    out += "  <meta name=\"description\" content=\"";
    append_escaped(out, *summary);
    out += "\">\n";
  }
  out += "</head>\n<body>\n";
  // Top-level blocks start at level 2, so h1 is never written and the first section headings are
  // h2.
  for (const Block& b : doc.blocks) emit_block(out, b, 2);
  out += "</body>\n</html>\n";
  return out;
}

}  // namespace emitter

// The public entry point only forwards to emit_html; source_size affects only the reserved
// capacity.
std::string render_html(const vyr_core::Document& doc, std::size_t source_size) {
  return emitter::emit_html(doc, source_size);
}

}  // namespace vyr_html
