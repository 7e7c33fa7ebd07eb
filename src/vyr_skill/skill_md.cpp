// One pass over the lines up to the closer: linear in the front matter's
// size, and the body is never read.
#include "vyr_skill/skill_md.hpp"

namespace vyr_skill::skill_md {

namespace {

// The line starting at `begin`: its end (without the line feed) and where
// the next line starts.
Range line_at(std::string_view text, std::size_t begin, std::size_t& next) {
  std::size_t nl = text.find('\n', begin);
  if (nl == std::string_view::npos) nl = text.size();
  next = nl < text.size() ? nl + 1 : text.size();
  return Range{begin, nl};
}

std::string_view trimmed_end(std::string_view text, Range r) {
  std::string_view s = text.substr(r.begin, r.end - r.begin);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

bool blank(std::string_view s) { return s.find_first_not_of(" \t\r") == std::string_view::npos; }

}  // namespace

Layout read_layout(std::string_view text) {
  Layout out;
  if (text.substr(0, 3) == "\xEF\xBB\xBF") out.bom = 3;
  std::size_t pos = out.bom, next = pos;
  while (pos < text.size()) {
    const Range r = line_at(text, pos, next);
    if (!blank(text.substr(r.begin, r.end - r.begin))) break;
    ++out.blank_lines_before;
    pos = next;
  }
  out.body = out.bom;
  if (pos >= text.size()) return out;
  const Range open = line_at(text, pos, next);
  if (trimmed_end(text, open) != "---") return out;
  out.opened = true;
  out.opener = open;
  const std::size_t front = next;
  for (pos = next; pos < text.size(); pos = next) {
    const Range r = line_at(text, pos, next);
    if (trimmed_end(text, r) == "---") {
      out.closed = true;
      out.closer = r;
      out.front = Range{front, r.begin > front ? r.begin - 1 : front};
      out.body = next;
      return out;
    }
    if (next == pos) break;
  }
  return out;
}

}  // namespace vyr_skill::skill_md
