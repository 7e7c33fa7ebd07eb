// One pass over the lines with a stack of open-block markers. Directive names
// are read the way the directive parser reads them: after "@" up to a space,
// ":", "[" or other white space.
#include "vyr_parser/migrate.hpp"

#include <cstdint>
#include <optional>
#include <vector>

#include "vyr_core/unicode.hpp"

namespace vyr_parser {

namespace u = vyr_core::unicode;

namespace {

enum class Marker : std::uint8_t { Skill, Scenario, ArtifactSkill, Leaf };

std::string_view closer_name(Marker m) {
  switch (m) {
    case Marker::Skill: return "skill";
    case Marker::Scenario: return "scenario";
    case Marker::ArtifactSkill: return "artifact_skill";
    case Marker::Leaf: break;
  }
  return {};
}

std::optional<Marker> marker_for(std::string_view name) {
  if (name == "skill") return Marker::Skill;
  if (name == "scenario") return Marker::Scenario;
  if (name == "artifact_skill") return Marker::ArtifactSkill;
  static constexpr std::string_view kLeaves[] = {
      "step",     "tool",         "verify",          "export",   "example",  "binding",  "precondition",
      "input_schema", "output_contract", "decision", "fallback", "red_flag", "template", "generate",
  };
  for (std::string_view leaf : kLeaves)
    if (name == leaf) return Marker::Leaf;
  return std::nullopt;
}

std::string_view directive_name(std::string_view line) {
  std::size_t i = 1;
  while (i < line.size()) {
    char c = line[i];
    if (c == ':' || c == '[') break;
    char32_t cp;
    std::size_t n = u::decode(line, i, cp);
    if (u::is_white_space(cp)) break;
    i += n;
  }
  return line.substr(1, i - 1);
}

}  // namespace

std::string migrate_v1_to_v2(std::string_view source) {
  std::string out;
  if (source.empty()) return out;
  out.reserve(source.size());
  const bool final_line_feed = source.back() == '\n';
  if (final_line_feed) source.remove_suffix(1);

  std::vector<Marker> open;
  std::size_t pos = 0;
  while (true) {
    std::size_t nl = source.find('\n', pos);
    const bool last = nl == std::string_view::npos;
    std::string_view line = source.substr(pos, last ? std::string_view::npos : nl - pos);
    const bool line_feed = !last || final_line_feed;
    std::string_view left = u::trim_start(line);

    if (u::trim_end(left) == "@end" && !open.empty()) {
      Marker m = open.back();
      open.pop_back();
      if (m != Marker::Leaf) {
        out.append(line.substr(0, line.size() - left.size()));
        out += "@/";
        out += closer_name(m);
        if (line_feed) out += '\n';
      }
    } else {
      if (left.size() > 1 && left[0] == '@' && left[1] != '/') {
        if (auto m = marker_for(directive_name(left))) open.push_back(*m);
      }
      out.append(line);
      if (line_feed) out += '\n';
    }
    if (last) break;
    pos = nl + 1;
  }
  return out;
}

}  // namespace vyr_parser
