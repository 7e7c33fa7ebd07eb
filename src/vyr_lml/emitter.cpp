// The LML document frame, the block writer of the bracket-tag modes and the
// pieces every mode shares (attribute pairs, media attributes, table rows,
// plain inline text). Each mode differs only in a few properties looked up
// in one table; the aggressive mode has its own block writer. Everything
// appends to one string, with no scratch strings.
#include "vyr_lml/emitter.hpp"

#include <array>

#include "vyr_core/arena.hpp"
#include "vyr_core/names.hpp"
#include "vyr_core/number_format.hpp"
#include "vyr_core/overload.hpp"
#include "vyr_core/text.hpp"

namespace vyr_lml {

namespace emitter {

namespace {

using namespace vyr_core;

// The legend is a single "#"-led line that pairs short tags with their long names. It is written
// first in modes whose legend property is set.
constexpr std::string_view kLegend =
    "# Tags: SK=Skill ST=Step VER=Verify PRE=Precondition OC=OutputContract DEC=Decision TL=Tool "
    "FB=Fallback RF=RedFlag EX=Example CL=Claim EV=Evidence DEF=Definition THM=Theorem "
    "ASM=Assumption RES=Result CON=Conclusion REQ=Requirement REC=Recommendation N=Note W=Warning "
    "I=Info T=Tip\n";
// The length is pinned, so any edit to the legend text must update this number or the build fails.
static_assert(kLegend.size() == 280);

// Each mode maps to one row of these flags. Beyond them, emit_block_mode sends the Aggressive mode
// to its own writer and drops Example skills in SkillCompact.
struct ModeProps {
  bool legend;            // the tag legend line comes first
  bool doc_frame;         // metadata in "[DOC ...]" and a closing "[/DOC]"; else "#key: value" lines
  bool short_tags;        // semantic, callout and skill tags from the short column
  bool close_leaf_skill;  // a Skill block without children still gets its closing tag
};

// Standard and SkillCompact share a row, so at the frame level they differ only in block writing.
// Aggressive has every flag off, so its metadata comes out as "#key: value" lines with no legend.
constexpr ModeProps props(LmlMode mode) {
  switch (mode) {
    case LmlMode::Standard:
    case LmlMode::SkillCompact:
      return {false, true, false, true};
    case LmlMode::Conservative:
      return {true, true, true, true};
    case LmlMode::Moderate:
      return {true, false, true, false};
    case LmlMode::Aggressive:
      return {false, false, false, false};
  }
  // A value outside the listed enumerators gets all flags off, the same frame as Aggressive.
  return {};
}

// These tables are indexed by block type through name_of. The long and short tables of each kind
// are chosen per mode by short_tags.
constexpr auto kSemanticLong =
    name_table<kSemanticBlockTypeCount>("CLAIM", "EVIDENCE", "DEFINITION", "THEOREM", "ASSUMPTION", "RESULT",
                                        "CONCLUSION", "REQUIREMENT", "RECOMMENDATION");
constexpr auto kSemanticShort =
    name_table<kSemanticBlockTypeCount>("CL", "EV", "DEF", "THM", "ASM", "RES", "CON", "REQ", "REC");

constexpr auto kCalloutLong = name_table<kCalloutTypeCount>("NOTE", "WARNING", "INFO", "TIP");
constexpr auto kCalloutShort = name_table<kCalloutTypeCount>("N", "W", "I", "T");

constexpr auto kSkillLong = name_table<kSkillBlockTypeCount>(
    "SKILL", "STEP", "VERIFY", "PRECONDITION", "OUTPUT_CONTRACT", "DECISION", "TOOL", "FALLBACK", "RED_FLAG", "EXAMPLE",
    "SCENARIO", "ARTIFACT_SKILL", "INPUT_SCHEMA", "TEMPLATE", "BINDING", "GENERATE", "EXPORT");
constexpr auto kSkillShort = name_table<kSkillBlockTypeCount>("SK", "ST", "VER", "PRE", "OC", "DEC", "TL", "FB", "RF",
                                                              "EX", "SCN", "ART", "INP", "TPL", "BND", "GEN", "EXP");

// A value is quoted when it is empty or holds a space, a double quote or "]". So "a b" becomes
// "\"a b\"", "x" stays x, and "" becomes "\"\"".
bool needs_quotes(std::string_view value) {
  return value.empty() || value.find_first_of(" \"]") != std::string_view::npos;
}

// The mode is passed down so nested blocks keep the same tags and the SkillCompact Example skip.
void emit_children(std::string& out, const vyr_core::Vector<vyr_core::Block>& blocks, std::size_t depth, LmlMode mode) {
  for (const Block& b : blocks) emit_block_mode(out, b, depth, mode);
}

// The tag's own attributes come before src. For example: "[FIGURE id=f src=a.png width=10]
// Caption" followed by a blank line.
void emit_media(std::string& out, std::string_view tag, const Media& m) {
  out += tag;
  emit_attrs(out, m.attrs);
  out += ' ';
  emit_attr_pair(out, "src", m.src);
  emit_media_meta_attrs(out, m.meta);
  out += ']';
  if (m.caption) {
    out += ' ';
    emit_inlines_plain(out, *m.caption);
  }
  out += "\n\n";
}

// The header line is "[TAG attrs] title", and content goes on its own line beneath it. Children
// come next at depth + 1.
void emit_skill(std::string& out, const SkillBlock& s, std::size_t depth, LmlMode mode) {
  const ModeProps p = props(mode);
  const std::string_view tag = p.short_tags ? skill_block_tag_short(s.skill_type) : skill_block_tag(s.skill_type);
  out += '[';
  out += tag;
  emit_attrs(out, s.attrs);
  out += ']';
  if (s.title) {
    out += ' ';
    emit_inlines_plain(out, *s.title);
  }
  out += '\n';
  if (!s.content.empty()) {
    emit_inlines_plain(out, s.content);
    out += '\n';
  }
  // This is decided from the children list before anything is written. So in SkillCompact, a block
  // whose only children are Examples still gets its closing tag, even though nothing is printed
  // between the two tags.
  const bool close = !s.children.empty() || (s.skill_type == SkillBlockType::Skill && p.close_leaf_skill);
  emit_children(out, s.children, depth + 1, mode);
  if (close) {
    out += "[/";
    out += tag;
    out += "]\n";
  }
  out += '\n';
}

}  // namespace

std::string_view skill_block_tag(SkillBlockType type) { return name_of(kSkillLong, type); }
std::string_view skill_block_tag_short(SkillBlockType type) { return name_of(kSkillShort, type); }

// The key is written as is, while the value is quoted by needs_quotes. For example, key lang with
// value "en us" gives lang="en us".
void emit_attr_pair(std::string& out, std::string_view key, std::string_view value) {
  out += key;
  out += '=';
  emit_attr_value(out, value);
}

void emit_attr_value(std::string& out, std::string_view value) {
  if (needs_quotes(value)) {
    out += '"';
    out += value;
    out += '"';
  } else {
    out += value;
  }
}

// Each item is led by a space, so the result can follow a tag name directly. The id comes before
// the pairs, and an empty Attrs writes nothing.
void emit_attrs(std::string& out, const Attrs& attrs) {
  if (attrs.id) {
    out += ' ';
    emit_attr_pair(out, "id", *attrs.id);
  }
  for (const auto& [key, value] : attrs.pairs) {
    out += ' ';
    emit_attr_pair(out, key, value);
  }
}

// Uses full key names and, unlike the aggressive form, includes mime. Numbers are written bare,
// while text fields go through the quoting rule.
void emit_media_meta_attrs(std::string& out, const MediaMeta& meta) {
  if (meta.alt) {
    out += ' ';
    emit_attr_pair(out, "alt", *meta.alt);
  }
  if (meta.width) {
    out += " width=";
    append_uint(out, *meta.width);
  }
  if (meta.height) {
    out += " height=";
    append_uint(out, *meta.height);
  }
  if (meta.duration) {
    out += " duration=";
    append_shortest_decimal(out, *meta.duration);
  }
  if (meta.mime) {
    out += ' ';
    emit_attr_pair(out, "mime", *meta.mime);
  }
  if (meta.poster) {
    out += ' ';
    emit_attr_pair(out, "poster", *meta.poster);
  }
}

// Writes a header row, a separator with one " --- |" per header, and one line per row. Cell counts
// are not checked against the headers. With two headers A and B, the first two lines are "| A | B
// |" and "| --- | --- |".
void emit_table_rows(std::string& out, const vyr_core::Vector<vyr_core::InlineRun>& headers,
                     const vyr_core::Vector<vyr_core::Vector<vyr_core::InlineRun>>& rows) {
  out += '|';
  for (const InlineRun& cell : headers) {
    out += ' ';
    emit_inlines_plain(out, cell);
    out += " |";
  }
  out += "\n|";
  for (std::size_t i = 0; i < headers.size(); ++i) out += " --- |";
  out += '\n';
  for (const auto& row : rows) {
    out += '|';
    for (const InlineRun& cell : row) {
      out += ' ';
      emit_inlines_plain(out, cell);
      out += " |";
    }
    out += '\n';
  }
}

// Inlines as LML text: markers of emphasis and strong text and of code
// dropped, a link as its text and its address in brackets, an image in
// Markdown form, a reference as "@target", a hard break as a line feed.
constexpr FlattenPolicy kLmlText = flatten_policy(
    shape::kField, shape::kField, shape::kField, shape::kField, shape::pair("", " (", ")"),
    shape::pair("![", "](", ")"), shape::wrap("@", ""), shape::kField, shape::write(" "), shape::write("\n"));

// This is the single path for every title, caption, cell and content run in all modes, so a change
// to kLmlText affects each of them.
void emit_inlines_plain(std::string& out, const InlineRun& inlines) { append_flattened(out, inlines, kLmlText); }

// The Aggressive mode hands the whole subtree over, since emit_block_aggressive recurses on its
// own and never returns here.
void emit_block_mode(std::string& out, const Block& block, std::size_t depth, LmlMode mode) {
  if (mode == LmlMode::Aggressive) {
    emit_block_aggressive(out, block, depth);
    return;
  }
  // Here the flag picks semantic and callout tags, while emit_skill reads it again for skill tags.
  const bool short_tags = props(mode).short_tags;
  std::visit(Overload{
                 [&](const Section& s) {
                   // Unlike most blocks, the closing "[/SECTION]" is not followed by a blank line.
                   out += "[SECTION";
                   emit_attrs(out, s.attrs);
                   out += "] ";
                   emit_inlines_plain(out, s.title);
                   out += '\n';
                   emit_children(out, s.children, depth + 1, mode);
                   out += "[/SECTION]\n";
                 },
                 [&](const Paragraph& p) {
                   emit_inlines_plain(out, p.content);
                   out += "\n\n";
                 },
                 [&](const SemanticBlock& s) {
                   out += '[';
                   out += short_tags ? name_of(kSemanticShort, s.block_type) : name_of(kSemanticLong, s.block_type);
                   emit_attrs(out, s.attrs);
                   out += ']';
                   if (s.title) {
                     out += ' ';
                     emit_inlines_plain(out, *s.title);
                   }
                   out += '\n';
                   emit_inlines_plain(out, s.content);
                   out += "\n\n";
                 },
                 [&](const Callout& c) {
                   out += '[';
                   out += short_tags ? name_of(kCalloutShort, c.callout_type) : name_of(kCalloutLong, c.callout_type);
                   out += "] ";
                   emit_inlines_plain(out, c.content);
                   out += "\n\n";
                 },
                 [&](const Table& t) {
                   out += "[TABLE";
                   emit_attrs(out, t.attrs);
                   out += ']';
                   if (t.caption) {
                     out += ' ';
                     emit_inlines_plain(out, *t.caption);
                   }
                   out += '\n';
                   emit_table_rows(out, t.headers, t.rows);
                   out += "[/TABLE]\n\n";
                 },
                 [&](const Figure& f) { emit_media(out, "[FIGURE", f); },
                 [&](const Audio& a) { emit_media(out, "[AUDIO", a); },
                 [&](const Video& v) { emit_media(out, "[VIDEO", v); },
                 [&](const CodeBlock& c) {
                   // The language is quoted when needed, and the same trailing-line-feed rule as
                   // the aggressive fence applies before "[/CODE]".
                   out += "[CODE";
                   if (c.lang) {
                     out += ' ';
                     emit_attr_pair(out, "lang", *c.lang);
                   }
                   out += "]\n";
                   out += c.code;
                   if (c.code.empty() || c.code.back() != '\n') out += '\n';
                   out += "[/CODE]\n\n";
                 },
                 [&](const BlockQuote& q) {
                   // The quoted blocks are written whole between the tags, each in its own usual
                   // form.
                   out += "[QUOTE]\n";
                   emit_children(out, q.content, depth + 1, mode);
                   out += "[/QUOTE]\n\n";
                 },
                 [&](const List& l) {
                   // Numbering restarts at 1 for each list, and items end with a single line feed
                   // and their children.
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
                     emit_children(out, item.children, depth + 1, mode);
                   }
                   out += '\n';
                 },
                 [&](const SkillBlock& s) {
                   // Worked examples are what the compact form leaves out,
                   // wherever they stand and with everything inside them.
                   if (mode == LmlMode::SkillCompact && s.skill_type == SkillBlockType::Example) return;
                   emit_skill(out, s, depth, mode);
                 },
                 [&](const ThematicBreak&) { out += "---\n\n"; },
             },
             block.kind.base());
}

// Reserving the source size plus 4096 bytes assumes the output stays near the input size; a larger
// output just grows the string. Metadata appears either as quoted pairs inside "[DOC ...]" or as
// unquoted "#key: value" lines, and top-level blocks start at depth 0.
std::string emit_lml_mode(const Document& doc, LmlMode mode, std::size_t source_size) {
  const ModeProps p = props(mode);
  std::string out = vyr_core::take_spare_string();  // pages already in place
  out.reserve(source_size + 4096);
  if (p.legend) out += kLegend;
  if (p.doc_frame) {
    out += "[DOC";
    for (const auto& [key, value] : doc.metadata) {
      out += ' ';
      emit_attr_pair(out, key, value);
    }
    out += "]\n";
  } else {
    for (const auto& [key, value] : doc.metadata) {
      out += '#';
      out += key;
      out += ": ";
      out += value;
      out += '\n';
    }
  }
  for (const Block& b : doc.blocks) emit_block_mode(out, b, 0, mode);
  // The closing tag is written only when the opening "[DOC" frame was written.
  if (p.doc_frame) out += "[/DOC]\n";
  return out;
}

}  // namespace emitter

// Each public entry point fixes one mode and forwards source_size, which is only used as a sizing
// hint.
std::string render_lml(const vyr_core::Document& doc, std::size_t source_size) {
  return emitter::emit_lml_mode(doc, LmlMode::Standard, source_size);
}
std::string render_lml_skill_compact(const vyr_core::Document& doc, std::size_t source_size) {
  return emitter::emit_lml_mode(doc, LmlMode::SkillCompact, source_size);
}
std::string render_lml_conservative(const vyr_core::Document& doc, std::size_t source_size) {
  return emitter::emit_lml_mode(doc, LmlMode::Conservative, source_size);
}
std::string render_lml_moderate(const vyr_core::Document& doc, std::size_t source_size) {
  return emitter::emit_lml_mode(doc, LmlMode::Moderate, source_size);
}
std::string render_lml_aggressive(const vyr_core::Document& doc, std::size_t source_size) {
  return emitter::emit_lml_mode(doc, LmlMode::Aggressive, source_size);
}

}  // namespace vyr_lml
