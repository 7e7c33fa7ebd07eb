// One pass over the skill's children, appending to one string. Step numbers
// come from each step's "order" when it is an unsigned 32-bit decimal, else
// from the step's position among the skill's steps.
#include "vyr_skill/skill_md_export.hpp"

#include <charconv>
#include <cstdint>

#include "vyr_core/number_format.hpp"
#include "vyr_core/overload.hpp"
#include "vyr_core/text.hpp"
#include "vyr_skill/hash.hpp"

namespace vyr_skill::skill_md_export {

using namespace vyr_core;

namespace {

constexpr FlattenPolicy kSkillMdText =
    flatten_policy(shape::kField, shape::kField, shape::kField, shape::wrap("`", "`"), shape::pair("[", "](", ")"),
                   shape::pair("![", "](", ")"), shape::kField, shape::kField, shape::write(" "), shape::write("\n"));

void run_to_text(std::string& out, const InlineRun& run) { append_flattened(out, run, kSkillMdText); }

std::optional<std::uint32_t> parse_order(std::optional<std::string_view> value) {
  if (!value) return std::nullopt;
  return parse_u32(*value);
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

std::string export_skill_md(const SkillBlock& skill) {
  if (skill.skill_type != SkillBlockType::Skill) return {};
  std::string out;
  std::string_view name = skill.attrs.get("name").value_or("unnamed");

  out += "---\nname: ";
  out += name;
  out += '\n';
  if (auto description = skill.attrs.get("description"); description && !description->empty()) {
    out += "description: ";
    out += *description;
    out += '\n';
  }
  out += "version: ";
  out += skill.attrs.get("version").value_or("1");
  out += "\nhash: ";
  out += hash::compute_skill_hash(skill);
  out += "\n---\n\n# ";
  out += name;
  out += "\n\n";

  std::size_t before = out.size();
  run_to_text(out, skill.content);
  if (out.size() != before) out += "\n\n";

  std::uint64_t step_position = 0;
  for (const Block& child : skill.children) {
    const auto* c = std::get_if<SkillBlock>(&child.kind.base());
    if (!c) continue;
    if (c->skill_type == SkillBlockType::Step) {
      if (step_position++ == 0) out += "## Steps\n\n";
      auto order = parse_order(c->attrs.get("order"));
      std::uint64_t number = order ? *order : step_position;
      char digits[24];
      auto res = std::to_chars(digits, digits + sizeof digits, number);
      out.append(digits, res.ptr);
      out += ". ";
      run_to_text(out, c->content);
      out += '\n';
      continue;
    }
    out += "## ";
    out += heading_for(c->skill_type);
    out += "\n\n";
    before = out.size();
    run_to_text(out, c->content);
    if (out.size() != before) out += "\n\n";
  }
  return out;
}

std::string export_skill_md(const Block& block) {
  if (const auto* skill = std::get_if<SkillBlock>(&block.kind.base())) return export_skill_md(*skill);
  return {};
}

}  // namespace vyr_skill::skill_md_export
