// The aggressive LML block writer: the most compact form, a Markdown-like
// shorthand without bracket tags or closing lines. Sections become "#"
// headings by depth, semantic and skill blocks "@marker:" lines, attributes
// a parenthesised list, code a fenced block. Attribute quoting, table rows
// and plain inline text are those of the bracket-tag modes (emitter.cpp).
#include <array>

#include "vyr_core/names.hpp"
#include "vyr_core/number_format.hpp"
#include "vyr_core/overload.hpp"
#include "vyr_lml/emitter.hpp"

namespace vyr_lml::emitter {

namespace {

using namespace vyr_core;

constexpr auto kSemanticMarker =
    name_table<kSemanticBlockTypeCount>("@claim", "@evidence", "@definition", "@theorem", "@assumption", "@result",
                                        "@conclusion", "@requirement", "@recommendation");

constexpr auto kSkillMarker = name_table<kSkillBlockTypeCount>(
    "@skill", "@step", "@verify", "@pre", "@output", "@decision", "@tool", "@fallback", "@redflag", "@example",
    "@scenario", "@artifact_skill", "@input_schema", "@template", "@binding", "@generate", "@export");

constexpr auto kCalloutTag = name_table<kCalloutTypeCount>("NOTE", "WARNING", "INFO", "TIP");

// The marker already holds the opening parenthesis and "src=", so the source is written bare and
// each meta field and the caption follow it. For example, a Figure with src "a.png", width 10 and
// caption "Cat" gives "@fig(src=a.png, w=10): Cat" and a blank line.
void emit_media(std::string& out, std::string_view marker, const Media& m) {
  out += marker;
  out += m.src;
  emit_media_meta_aggressive(out, m.meta);
  emit_attrs_aggressive(out, m.attrs);
  out += ')';
  if (m.caption) {
    out += ": ";
    emit_inlines_plain(out, *m.caption);
  }
  out += "\n\n";
}

// There are four shapes. With a title, title and content share one line ("@step: Title text").
// Without a title, content alone stays on the marker line when there are no children, and moves to
// its own line when there are children. With nothing at all, only the marker and attributes are
// written.
void emit_skill(std::string& out, const SkillBlock& s, std::size_t depth) {
  out += name_of(kSkillMarker, s.skill_type);
  emit_attrs_aggressive(out, s.attrs);
  if (s.title) {
    out += ": ";
    emit_inlines_plain(out, *s.title);
    if (!s.content.empty()) {
      out += ' ';
      emit_inlines_plain(out, s.content);
    }
  } else if (!s.content.empty() || !s.children.empty()) {
    out += ':';
    if (!s.content.empty()) {
      // With children following, the content gets its own line after "@marker:" so the children
      // start on fresh lines below it.
      out += s.children.empty() ? ' ' : '\n';
      emit_inlines_plain(out, s.content);
    }
  }
  out += '\n';
  // No closing line is written. Children follow at depth + 1, which only changes anything for a
  // Section among them, whose heading gets one more "#".
  for (const Block& child : s.children) emit_block_aggressive(out, child, depth + 1);
}

}  // namespace

// Writes "(id=a, lang=en)" for id "a" and one pair lang=en, with values unquoted, unlike
// emit_attr_value. Nothing at all is written when there is neither an id nor a pair.
void emit_attrs_aggressive(std::string& out, const Attrs& attrs) {
  if (!attrs.id && attrs.pairs.empty()) return;
  out += '(';
  // This flag tracks whether a ", " separator is due. The id, when present, always comes first.
  bool first = true;
  if (attrs.id) {
    out += "id=";
    out += *attrs.id;
    first = false;
  }
  for (const auto& [key, value] : attrs.pairs) {
    if (!first) out += ", ";
    first = false;
    out += key;
    out += '=';
    out += value;
  }
  out += ')';
}

// Each field starts with ", " because it follows "src=..." inside the parenthesis emit_media
// opened. Keys are shortened to w, h and dur. Unlike emit_media_meta_attrs, there is no mime
// branch, so a mime type is not written in this mode.
void emit_media_meta_aggressive(std::string& out, const MediaMeta& meta) {
  if (meta.alt) {
    out += ", alt=";
    emit_attr_value(out, *meta.alt);
  }
  if (meta.width) {
    out += ", w=";
    append_uint(out, *meta.width);
  }
  if (meta.height) {
    out += ", h=";
    append_uint(out, *meta.height);
  }
  if (meta.duration) {
    out += ", dur=";
    append_shortest_decimal(out, *meta.duration);
  }
  if (meta.poster) {
    out += ", poster=";
    emit_attr_value(out, *meta.poster);
  }
}

// Depth counts nesting from 0 at the document level. Only Sections turn it into output, as the
// number of "#" signs; the other block kinds just pass depth + 1 on to their children.
void emit_block_aggressive(std::string& out, const Block& block, std::size_t depth) {
  std::visit(Overload{
                 [&](const Section& s) {
                   // Depth 0 gives "# " and depth 2 gives "### ". The section has no closing line,
                   // so its end is only implied by the next heading or by the end of the text.
                   append_repeat(out, '#', depth + 1);
                   out += ' ';
                   emit_inlines_plain(out, s.title);
                   out += '\n';
                   for (const Block& child : s.children) emit_block_aggressive(out, child, depth + 1);
                 },
                 [&](const Paragraph& p) {
                   emit_inlines_plain(out, p.content);
                   out += "\n\n";
                 },
                 [&](const SemanticBlock& s) {
                   // For example, "@claim: Title — content" when there is a title, and "@claim:
                   // content" without one.
                   out += name_of(kSemanticMarker, s.block_type);
                   out += ": ";
                   if (s.title) {
                     emit_inlines_plain(out, *s.title);
                     out += " \xE2\x80\x94 ";  // space, em dash, space
                   }
                   emit_inlines_plain(out, s.content);
                   out += "\n\n";
                 },
                 [&](const Callout& c) {
                   // For example, "> [WARNING] text". The tag words are the long callout names of
                   // the bracket modes.
                   out += "> [";
                   out += name_of(kCalloutTag, c.callout_type);
                   out += "] ";
                   emit_inlines_plain(out, c.content);
                   out += "\n\n";
                 },
                 [&](const Table& t) {
                   // The caption sits on the marker line. Rows use the shared pipe layout, and a
                   // blank line ends the table.
                   out += "@table:";
                   if (t.caption) {
                     out += ' ';
                     emit_inlines_plain(out, *t.caption);
                   }
                   out += '\n';
                   emit_table_rows(out, t.headers, t.rows);
                   out += '\n';
                 },
                 [&](const Figure& f) { emit_media(out, "@fig(src=", f); },
                 [&](const Audio& a) { emit_media(out, "@audio(src=", a); },
                 [&](const Video& v) { emit_media(out, "@vid(src=", v); },
                 [&](const CodeBlock& c) {
                   // The trailing line feed is added only when the code lacks one, so the closing
                   // fence always starts its own line. Empty code gives "```lang", an empty line,
                   // then "```".
                   out += "```";
                   if (c.lang) out += *c.lang;
                   out += '\n';
                   out += c.code;
                   if (c.code.empty() || c.code.back() != '\n') out += '\n';
                   out += "```\n\n";
                 },
                 [&](const BlockQuote& q) {
                   // Only the first line of each child carries the marker.
                   for (const Block& child : q.content) {
                     out += "> ";
                     // A paragraph is written inline after "> ". Any other block is written after
                     // "> " by the full writer at depth + 1, so its later lines carry no marker.
                     if (const auto* p = std::get_if<Paragraph>(&child.kind.base())) {
                       emit_inlines_plain(out, p->content);
                       out += "\n\n";
                     } else {
                       emit_block_aggressive(out, child, depth + 1);
                     }
                   }
                 },
                 [&](const List& l) {
                   // Numbers count from 1 within each list, whatever numbering the source had.
                   std::size_t number = 0;
                   for (const ListItem& item : l.items) {
                     if (l.ordered) {
                       append_uint(out, ++number);
                       out += ". ";
                     } else {
                       out += "- ";
                     }
                     emit_inlines_plain(out, item.content);
                     out += '\n';
                     // Item children follow directly, without indentation or markers that would
                     // tie them to the item.
                     for (const Block& child : item.children) emit_block_aggressive(out, child, depth + 1);
                   }
                   out += '\n';
                 },
                 [&](const SkillBlock& s) { emit_skill(out, s, depth); },
                 [&](const ThematicBreak&) { out += "---\n\n"; },
             },
             block.kind.base());
}

}  // namespace vyr_lml::emitter
