// Three stages, each linear in the text: the front matter is split off by a
// single search for "\n---"; the body's lines are classified once (fence
// openers and pure fence lines) and fences are resolved with suffix maxima,
// so an opener that never closes is known at once instead of by a rescan;
// then one pass splits the body into title, preamble and sections.
#include "vyr_skill/skill_md_import.hpp"

#include <algorithm>
#include <cstdint>

#include "vyr_core/unicode.hpp"

namespace vyr_skill::skill_md_import {

using namespace vyr_core;
namespace u = vyr_core::unicode;

namespace {

bool starts_with(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && s.compare(0, prefix.size(), prefix) == 0;
}

std::string_view strip_leading_line_breaks(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size() && (s[i] == '\r' || s[i] == '\n')) ++i;
  return s.substr(i);
}

// Calls f(line) for each line: lines end at a line feed, and a carriage
// return just before it is not part of the line.
template <class F>
void for_each_line(std::string_view text, F&& f) {
  std::size_t pos = 0;
  while (true) {
    std::size_t nl = text.find('\n', pos);
    std::string_view line = text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    f(line);
    if (nl == std::string_view::npos) break;
    pos = nl + 1;
  }
}

struct FrontMatter {
  std::vector<OrderedMap::Entry> entries;  // in order; a later key wins
  std::string_view body;
};

FrontMatter split_front_matter(std::string_view source) {
  FrontMatter fm;
  fm.body = source;
  std::string_view s = u::trim_start(source);
  if (!starts_with(s, "---")) return fm;
  std::string_view rest = strip_leading_line_breaks(s.substr(3));
  std::size_t close = rest.find("\n---");
  if (close == std::string_view::npos) return fm;
  fm.body = strip_leading_line_breaks(rest.substr(close + 4));
  for_each_line(rest.substr(0, close), [&](std::string_view line) {
    std::string_view t = u::trim(line);
    if (t.empty()) return;
    std::size_t colon = t.find(':');
    if (colon == std::string_view::npos) return;
    fm.entries.emplace_back(std::string(u::trim(t.substr(0, colon))), std::string(u::trim(t.substr(colon + 1))));
  });
  return fm;
}

// ------------------------------------------------------------ fences

struct Line {
  std::string_view raw;      // as written, without its line ending
  std::string_view trimmed;  // White_Space trimmed
  char fence = 0;            // '`' or '~' when the trimmed line starts with 3+ of them
  std::uint32_t run = 0;     // length of that leading run
  bool pure = false;         // the trimmed line is that run and nothing else
  bool in_fence = false;     // inside a closed fence, fence lines included
};

std::vector<Line> read_lines(std::string_view body) {
  std::vector<Line> lines;
  lines.reserve(static_cast<std::size_t>(std::count(body.begin(), body.end(), '\n')) + 1);
  for_each_line(body, [&](std::string_view raw) {
    Line l;
    l.raw = raw;
    l.trimmed = u::trim(raw);
    char c = l.trimmed.empty() ? 0 : l.trimmed[0];
    if (c == '`' || c == '~') {
      std::size_t n = 0;
      while (n < l.trimmed.size() && l.trimmed[n] == c) ++n;
      if (n >= 3) {
        l.fence = c;
        l.run = static_cast<std::uint32_t>(std::min<std::size_t>(n, UINT32_MAX));
        l.pure = n == l.trimmed.size();
      }
    }
    lines.push_back(l);
  });
  return lines;
}

// Marks the lines of every closed fence. An opener of c x k closes at the
// first later pure line of c with at least k characters; whether one exists
// is read from the suffix maxima, so an unclosed opener costs O(1) and the
// scan to a closer only walks lines that then become fenced.
void mark_fences(std::vector<Line>& lines) {
  const std::size_t n = lines.size();
  std::vector<std::uint32_t> max_backtick(n + 1, 0), max_tilde(n + 1, 0);
  for (std::size_t i = n; i-- > 0;) {
    max_backtick[i] = max_backtick[i + 1];
    max_tilde[i] = max_tilde[i + 1];
    const Line& l = lines[i];
    if (!l.pure) continue;
    auto& m = l.fence == '`' ? max_backtick[i] : max_tilde[i];
    m = std::max(m, l.run);
  }
  std::size_t i = 0;
  while (i < n) {
    const Line& open = lines[i];
    if (open.fence == 0) {
      ++i;
      continue;
    }
    const auto& later = open.fence == '`' ? max_backtick : max_tilde;
    if (later[i + 1] < open.run) {  // never closes: protects nothing
      ++i;
      continue;
    }
    std::size_t j = i + 1;
    while (!(lines[j].pure && lines[j].fence == open.fence && lines[j].run >= open.run)) ++j;
    for (std::size_t k = i; k <= j; ++k) lines[k].in_fence = true;
    i = j + 1;
  }
}

// ------------------------------------------------------------ sections

InlineRun text_run(std::string text) {
  InlineRun run;
  run.emplace_back(Text{String(text)});
  return run;
}

Block block_of(BlockKind kind) { return Block{std::move(kind), Span{0, 0}}; }

// "12. item" -> "item": ASCII digits, ". ", the rest.
std::optional<std::string_view> numbered_item(std::string_view t) {
  std::size_t i = 0;
  while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i;
  if (i == 0 || !starts_with(t.substr(i), ". ")) return std::nullopt;
  return t.substr(i + 2);
}

// Text of the lines [from, to) of `lines`, joined by line feeds and trimmed.
std::string joined(const std::vector<std::string_view>& lines, std::size_t from, std::size_t to) {
  std::string out;
  for (std::size_t i = from; i < to; ++i) {
    if (i != from) out += '\n';
    out += lines[i];
  }
  return std::string(u::trim(out));
}

std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  for_each_line(text, [&](std::string_view line) { lines.push_back(line); });
  return lines;
}

// Numbered lines become steps. No line is lost: the lines between two
// numbered lines continue the step above them (a code block or a paragraph
// that belongs to it), and the lines before the first numbered line are a
// paragraph ahead of the steps.
void add_step_list(SkillBlock& skill, const MdSection& section) {
  std::vector<std::string_view> lines = lines_of(section.content);
  std::vector<std::size_t> numbered;
  for (std::size_t i = 0; i < lines.size(); ++i)
    if (numbered_item(u::trim(lines[i]))) numbered.push_back(i);
  if (numbered.empty()) {
    SkillBlock step;
    step.skill_type = SkillBlockType::Step;
    step.attrs.pairs.set("order", "1");
    step.content = text_run(section.content);
    skill.children.push_back(block_of(std::move(step)));
    return;
  }
  std::string intro = joined(lines, 0, numbered.front());
  if (!intro.empty()) skill.children.push_back(block_of(Paragraph{text_run(std::move(intro))}));
  for (std::size_t k = 0; k < numbered.size(); ++k) {
    std::size_t at = numbered[k];
    std::size_t next = k + 1 < numbered.size() ? numbered[k + 1] : lines.size();
    std::string text(*numbered_item(u::trim(lines[at])));
    std::string more = joined(lines, at + 1, next);
    if (!more.empty()) {
      text += '\n';
      text += more;
    }
    SkillBlock step;
    step.skill_type = SkillBlockType::Step;
    step.attrs.pairs.set("order", std::to_string(k + 1));
    step.content = text_run(std::move(text));
    skill.children.push_back(block_of(std::move(step)));
  }
}

// A section of "- " or "* " items keeps the item texts, one a line. Other
// lines stay where they stand, among the items (a blank line next to an
// item is dropped, as between items; one between two other lines stays).
void add_typed_section(SkillBlock& skill, const MdSection& section, SkillBlockType type) {
  SkillBlock child;
  child.skill_type = type;
  child.title = text_run(section.heading);
  if (!section.content.empty()) {
    std::vector<std::string_view> lines = lines_of(section.content);
    std::vector<char> item(lines.size(), 0);
    bool any = false;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      std::string_view t = u::trim(lines[i]);
      if (starts_with(t, "- ") || starts_with(t, "* ")) item[i] = 1, any = true;
    }
    if (!any) {
      child.content = text_run(section.content);
    } else {
      // Whether the nearest non-blank line before / after each line is an item.
      std::vector<char> item_before(lines.size(), 0), item_after(lines.size(), 0);
      char last = 0;
      for (std::size_t i = 0; i < lines.size(); ++i) {
        item_before[i] = last;
        if (!u::trim(lines[i]).empty()) last = item[i];
      }
      last = 0;
      for (std::size_t i = lines.size(); i-- > 0;) {
        item_after[i] = last;
        if (!u::trim(lines[i]).empty()) last = item[i];
      }
      std::string text;
      bool first = true;
      for (std::size_t i = 0; i < lines.size(); ++i) {
        std::string_view t = u::trim(lines[i]);
        if (t.empty() && (item_before[i] || item_after[i])) continue;
        if (!first) text += '\n';
        first = false;
        if (item[i])
          text += t.substr(2);
        else
          text += lines[i];
      }
      child.content = text_run(std::string(u::trim(text)));
    }
  }
  skill.children.push_back(block_of(std::move(child)));
}

void add_plain_section(SkillBlock& skill, const MdSection& section) {
  Section s;
  s.title = text_run(section.heading);
  if (!section.content.empty()) s.children.push_back(block_of(Paragraph{text_run(section.content)}));
  skill.children.push_back(block_of(std::move(s)));
}

}  // namespace

std::optional<SkillBlockType> heading_type(std::string_view heading) {
  std::string lower = u::to_lower(u::trim(heading));
  std::string_view h = u::trim(lower);
  struct Entry {
    std::string_view word;
    SkillBlockType type;
  };
  static constexpr Entry kVocabulary[] = {
      {"steps", SkillBlockType::Step},
      {"procedure", SkillBlockType::Step},
      {"checklist", SkillBlockType::Step},
      {"instructions", SkillBlockType::Step},
      {"verify", SkillBlockType::Verify},
      {"testing", SkillBlockType::Verify},
      {"verification", SkillBlockType::Verify},
      {"requirements", SkillBlockType::Precondition},
      {"prerequisites", SkillBlockType::Precondition},
      {"preconditions", SkillBlockType::Precondition},
      {"output", SkillBlockType::OutputContract},
      {"expected output", SkillBlockType::OutputContract},
      {"choose", SkillBlockType::Decision},
      {"options", SkillBlockType::Decision},
      {"decision", SkillBlockType::Decision},
      {"tools", SkillBlockType::Tool},
      {"commands", SkillBlockType::Tool},
      {"fallback", SkillBlockType::Fallback},
      {"recovery", SkillBlockType::Fallback},
      {"red flags", SkillBlockType::RedFlag},
      {"anti-patterns", SkillBlockType::RedFlag},
      {"common mistakes", SkillBlockType::RedFlag},
      {"usage", SkillBlockType::Example},
      {"examples", SkillBlockType::Example},
  };
  for (const Entry& e : kVocabulary)
    if (h == e.word) return e.type;
  return std::nullopt;
}

std::size_t body_offset(std::string_view source) {
  return static_cast<std::size_t>(split_front_matter(source).body.data() - source.data());
}

SkillImportResult import_skill_md(std::string_view source) {
  FrontMatter fm = split_front_matter(source);
  std::vector<Line> lines = read_lines(fm.body);
  mark_fences(lines);

  std::optional<std::string> title;
  std::string preamble;
  std::vector<MdSection> sections;
  std::string collected;
  bool in_section = false;
  auto finish = [&]() {
    std::string text(u::trim(collected));
    if (in_section)
      sections.back().content = std::move(text);
    else
      preamble = std::move(text);
    collected.clear();
  };
  for (const Line& l : lines) {
    if (!l.in_fence && starts_with(l.trimmed, "## ")) {
      finish();
      in_section = true;
      sections.push_back(MdSection{std::string(u::trim(l.trimmed.substr(3))), {}});
      continue;
    }
    if (!l.in_fence && !title && !in_section && starts_with(l.trimmed, "# ")) {
      title = std::string(u::trim(l.trimmed.substr(2)));
      continue;
    }
    collected += l.raw;
    collected += '\n';
  }
  finish();

  SkillBlock skill;
  skill.skill_type = SkillBlockType::Skill;
  skill.attrs.pairs = OrderedMap::from_entries(std::move(fm.entries));
  if (!skill.attrs.pairs.find("name")) skill.attrs.pairs.set("name", title ? *title : "Untitled Skill");
  if (title) skill.title = text_run(*title);
  if (!preamble.empty()) skill.content = text_run(std::move(preamble));

  SkillImportResult result;
  for (const MdSection& section : sections) {
    auto type = heading_type(section.heading);
    if (!type) {
      add_plain_section(skill, section);
      continue;
    }
    result.mappings.push_back(ImportMapping{section.heading, *type});
    if (*type == SkillBlockType::Step)
      add_step_list(skill, section);
    else
      add_typed_section(skill, section, *type);
  }
  result.block = block_of(std::move(skill));
  return result;
}

}  // namespace vyr_skill::skill_md_import
