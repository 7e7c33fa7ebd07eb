// One pass over the skill's children, appending to one string. The front
// matter holds what a SKILL.md reader expects (name, description, and the
// format's other keys when the skill has them); version, fingerprint and any
// other attribute go under "metadata", as strings. Values are written as
// YAML double-quoted strings unless they are plain words. Step numbers come
// from each step's "order" when it is an unsigned 32-bit decimal, else from
// the step's position among the skill's steps. Blocks that are not skill
// blocks (sections, paragraphs, code, lists) are written as Markdown, so a
// SKILL.md read in and written out keeps its sections.
#include "vyr_skill/skill_md_export.hpp"

#include <charconv>
#include <cstdint>

#include "vyr_core/names.hpp"
#include "vyr_core/number_format.hpp"
#include "vyr_core/overload.hpp"
#include "vyr_core/text.hpp"
#include "vyr_core/unicode.hpp"
#include "vyr_skill/hash.hpp"
#include "vyr_skill/skill_md_import.hpp"

namespace vyr_skill::skill_md_export {

using namespace vyr_core;

namespace {

// Inline Markdown without escapes: a SKILL.md's text is taken as its author
// wrote it, markup and all.
constexpr FlattenPolicy kSkillMdText = flatten_policy(
    shape::kField, shape::wrap("*", "*"), shape::wrap("**", "**"), shape::wrap("`", "`"), shape::pair("[", "](", ")"),
    shape::pair("![", "](", ")"), shape::kField, shape::kField, shape::write(" "), shape::write("\n"));

// The plain words of a run, for a description made from the skill's text.
constexpr FlattenPolicy kWords = kPlainText;

void run_to_text(std::string& out, const InlineRun& run) { append_flattened(out, run, kSkillMdText); }

std::optional<std::uint32_t> parse_order(std::optional<std::string_view> value) {
  if (!value) return std::nullopt;
  return parse_u32(*value);
}

// Keys the SKILL.md format knows at the top of its front matter, besides
// name and description.
constexpr std::string_view kFormatKeys[] = {"license", "compatibility", "allowed-tools"};
// Attributes that are no metadata: the format's own, and what a reader of
// this file fills in again.
constexpr std::string_view kNotMetadata[] = {"name",          "description", "license", "compatibility",
                                             "allowed-tools", "metadata",    "version", "hash"};

// Whether YAML would read `v` as a number rather than a string: digits
// with at most one point, a sign and an exponent ("2", "-1.5", "1e3").
bool numeric(std::string_view v) {
  std::size_t digits = 0, points = 0;
  for (char c : v) {
    if (c >= '0' && c <= '9')
      ++digits;
    else if (c == '.')
      ++points;
    else if (c != '+' && c != '-' && c != 'e' && c != 'E' && c != '_')
      return false;
  }
  return digits > 0 && points <= 1;
}

// Whether `v` can stand as a plain YAML scalar and read back as itself:
// no line breaks or other controls, no ": " or " #", no blank at either
// end, no indicator character first, and not a word or number YAML reads
// as something else.
bool plain_scalar(std::string_view v) {
  if (v.empty() || v.front() == ' ' || v.back() == ' ' || v.back() == ':') return false;
  if (std::string_view("-?:,[]{}#&*!|>'\"%@`").find(v.front()) != std::string_view::npos) return false;
  for (std::size_t i = 0; i < v.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(v[i]);
    if (c < 0x20 || c == 0x7f) return false;
    if (c == ':' && i + 1 < v.size() && v[i + 1] == ' ') return false;
    if (c == '#' && i > 0 && v[i - 1] == ' ') return false;
  }
  static constexpr std::string_view kNotStrings[] = {"true", "false", "yes", "no",   "on",    "off", "null",
                                                     "y",    "n",     "~",   ".inf", "-.inf", ".nan"};
  const std::string lower = unicode::to_lower(v);
  for (std::string_view w : kNotStrings)
    if (lower == w) return false;
  return !numeric(v) && !(v.size() > 1 && v[0] == '0' && (v[1] == 'x' || v[1] == 'o'));
}

// A value as a YAML scalar that reads back as the same string.
void append_scalar(std::string& out, std::string_view v) {
  if (plain_scalar(v)) {
    out += v;
    return;
  }
  out += '"';
  for (unsigned char c : v) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        if (c < 0x20 || c == 0x7f) {
          static constexpr char kHex[] = "0123456789abcdef";
          out += "\\x";
          out += kHex[c >> 4];
          out += kHex[c & 15];
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
}

void append_entry(std::string& out, std::string_view indent, std::string_view key, std::string_view value) {
  out += indent;
  out += key;
  out += ": ";
  append_scalar(out, value);
  out += '\n';
}

// The most a description may hold, in characters.
constexpr std::size_t kMaxDescription = 1024;

// A description from the skill's own text (its content, else its first
// paragraph), on one line; else one made from its name.
std::string description_of(const SkillBlock& skill, std::string_view name) {
  std::string words = flattened(skill.content, kWords);
  if (unicode::trim(words).empty()) {
    for (const Block& child : skill.children)
      if (const auto* p = std::get_if<Paragraph>(&child.kind.base())) {
        words = flattened(p->content, kWords);
        if (!unicode::trim(words).empty()) break;
      }
  }
  std::string line;
  bool space = false;
  std::size_t chars = 0;
  for (std::size_t i = 0; i < words.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(words[i]);
    if (c == ' ' || c == '\n' || c == '\t' || c == '\r') {
      space = !line.empty();
      continue;
    }
    if ((c & 0xC0) != 0x80) {  // a character starts here
      if (chars + (space ? 1 : 0) >= kMaxDescription) break;
      if (space) {
        line += ' ';
        ++chars;
      }
      space = false;
      ++chars;
    }
    line += static_cast<char>(c);
  }
  if (line.empty()) {
    line = "The ";
    line += name;
    line += " skill.";
  }
  return line;
}

void append_number(std::string& out, std::uint64_t n) {
  char digits[24];
  auto res = std::to_chars(digits, digits + sizeof digits, n);
  out.append(digits, res.ptr);
}

// A block that is not a skill block, as Markdown at heading level `level`.
// Recursive over sections, which producers nest no deeper than the cap.
void block_to_markdown(std::string& out, const Block& block, std::size_t level) {
  std::visit(Overload{
                 [&](const Section& s) {
                   out.append(level, '#');
                   out += ' ';
                   run_to_text(out, s.title);
                   out += "\n\n";
                   for (const Block& child : s.children) block_to_markdown(out, child, level + 1);
                 },
                 [&](const Paragraph& p) {
                   const std::size_t before = out.size();
                   run_to_text(out, p.content);
                   if (out.size() != before) out += "\n\n";
                 },
                 [&](const CodeBlock& c) {
                   out += "```";
                   if (c.lang) out += *c.lang;
                   out += '\n';
                   out += unicode::trim_end(c.code);
                   out += "\n```\n\n";
                 },
                 [&](const List& l) {
                   std::uint64_t n = 0;
                   for (const ListItem& item : l.items) {
                     if (l.ordered) {
                       append_number(out, ++n);
                       out += ". ";
                     } else {
                       out += "- ";
                     }
                     run_to_text(out, item.content);
                     out += '\n';
                   }
                   out += '\n';
                 },
                 [&](const ThematicBreak&) { out += "---\n\n"; },
                 [&](const BlockQuote& q) {
                   std::string inner;
                   for (const Block& child : q.content) block_to_markdown(inner, child, 2);
                   std::size_t at = 0;
                   const std::string_view text = unicode::trim_end(inner);
                   while (at <= text.size() && !text.empty()) {
                     std::size_t nl = text.find('\n', at);
                     if (nl == std::string_view::npos) nl = text.size();
                     out += nl > at ? "> " : ">";
                     out.append(text.substr(at, nl - at));
                     out += '\n';
                     at = nl + 1;
                   }
                   if (!text.empty()) out += '\n';
                 },
                 [&](const Table& t) {
                   for (std::size_t r = 0; r <= t.rows.size(); ++r) {
                     const auto& cells = r == 0 ? t.headers : t.rows[r - 1];
                     out += '|';
                     for (const InlineRun& cell : cells) {
                       out += ' ';
                       run_to_text(out, cell);
                       out += " |";
                     }
                     out += '\n';
                     if (r == 0) {
                       out += '|';
                       for (std::size_t i = 0; i < cells.size(); ++i) out += " --- |";
                       out += '\n';
                     }
                   }
                   out += '\n';
                 },
                 [&](const SkillBlock& s) {
                   out.append(level, '#');
                   out += ' ';
                   out += heading_for(s.skill_type);
                   out += "\n\n";
                   const std::size_t before = out.size();
                   run_to_text(out, s.content);
                   if (out.size() != before) out += "\n\n";
                   for (const Block& child : s.children) block_to_markdown(out, child, level + 1);
                 },
                 [&](const Callout& c) {
                   out += "> ";
                   run_to_text(out, c.content);
                   out += "\n\n";
                 },
                 [&](const SemanticBlock& s) {
                   if (s.title) {
                     out += "**";
                     run_to_text(out, *s.title);
                     out += "**\n\n";
                   }
                   run_to_text(out, s.content);
                   out += "\n\n";
                 },
                 [&](const auto& media) {
                   // Figures, audio and video: a link to the file, under its caption.
                   out += "[";
                   if (media.caption) run_to_text(out, *media.caption);
                   out += "](";
                   out += media.src;
                   out += ")\n\n";
                 },
             },
             block.kind.base());
}

}  // namespace

std::string_view heading_for(SkillBlockType type) {
  switch (type) {
    case SkillBlockType::Step:
      return "Steps";
    case SkillBlockType::Skill:
      return "Skill";
    case SkillBlockType::Verify:
      return "Verification";
    case SkillBlockType::Precondition:
      return "Prerequisites";
    case SkillBlockType::OutputContract:
      return "Expected Output";
    case SkillBlockType::Decision:
      return "Options";
    case SkillBlockType::Tool:
      return "Commands";
    case SkillBlockType::Fallback:
      return "Fallback";
    case SkillBlockType::RedFlag:
      return "Anti-patterns";
    case SkillBlockType::Example:
      return "Examples";
    case SkillBlockType::Scenario:
      return "Scenario";
    case SkillBlockType::ArtifactSkill:
      return "Artifact Skill";
    case SkillBlockType::InputSchema:
      return "Input Schema";
    case SkillBlockType::Template:
      return "Template";
    case SkillBlockType::Binding:
      return "Binding";
    case SkillBlockType::Generate:
      return "Generate";
    case SkillBlockType::Export:
      return "Export";
  }
  return "";
}

void inline_to_text(std::string& out, const Inline& inline_) { append_flattened(out, inline_, kSkillMdText); }

std::string export_skill_md(const SkillBlock& skill, std::span<const Block> after) {
  if (skill.skill_type != SkillBlockType::Skill) return {};
  std::string out;
  std::string_view name = skill.attrs.get("name").value_or("unnamed");

  out += "---\n";
  append_entry(out, "", "name", name);
  auto description = skill.attrs.get("description");
  append_entry(
      out, "", "description",
      description && !unicode::trim(*description).empty() ? std::string(*description) : description_of(skill, name));
  for (std::string_view key : kFormatKeys)
    if (auto value = skill.attrs.get(key)) append_entry(out, "", key, *value);
  out += "metadata:\n";
  append_entry(out, "  ", "version", skill.attrs.get("version").value_or("1"));
  append_entry(out, "  ", "hash", hash::compute_skill_hash(skill));
  for (const auto& [key, value] : skill.attrs.pairs) {
    bool known = false;
    for (std::string_view k : kNotMetadata) known = known || key == k;
    if (!known) append_entry(out, "  ", key, value);
  }
  out += "---\n\n# ";
  if (skill.title && !skill.title->empty())
    run_to_text(out, *skill.title);
  else
    out += name;
  out += "\n\n";

  std::size_t before = out.size();
  run_to_text(out, skill.content);
  if (out.size() != before) out += "\n\n";

  std::uint64_t step_position = 0;
  bool in_steps = false;
  for (const Block& child : skill.children) {
    const auto* c = std::get_if<SkillBlock>(&child.kind.base());
    if (!c) {
      if (in_steps) out += '\n';
      in_steps = false;
      block_to_markdown(out, child, 2);
      continue;
    }
    if (c->skill_type == SkillBlockType::Step) {
      // Each run of steps under its own heading: numbered lines after
      // another section would read back as part of it.
      if (!in_steps) out += "## Steps\n\n";
      ++step_position;
      in_steps = true;
      auto order = parse_order(c->attrs.get("order"));
      append_number(out, order ? *order : step_position);
      out += ". ";
      if (c->title && !c->title->empty()) {
        out += "**";
        run_to_text(out, *c->title);
        out += c->content.empty() ? "**" : "**: ";
      }
      run_to_text(out, c->content);
      out += '\n';
      continue;
    }
    if (in_steps) out += '\n';
    in_steps = false;
    // A title that reads back as this kind of section heads it; any other
    // is kept as the section's first line.
    std::string title;
    if (c->title) run_to_text(title, *c->title);
    const bool own_heading =
        !title.empty() && (skill_md_import::heading_type(title) == c->skill_type ||
                           unicode::to_lower(unicode::trim(title)) == unicode::to_lower(heading_for(c->skill_type)));
    out += "## ";
    out += own_heading ? std::string_view(title) : heading_for(c->skill_type);
    out += "\n\n";
    if (!own_heading && !unicode::trim(title).empty()) {
      out += "**";
      out += title;
      out += "**\n\n";
    }
    before = out.size();
    run_to_text(out, c->content);
    if (out.size() != before) out += "\n\n";
  }
  if (in_steps && !after.empty()) out += '\n';
  for (const Block& block : after) block_to_markdown(out, block, 2);
  return out;
}

std::string export_skill_md(const Block& block) {
  if (const auto* skill = std::get_if<SkillBlock>(&block.kind.base())) return export_skill_md(*skill);
  return {};
}

}  // namespace vyr_skill::skill_md_export
