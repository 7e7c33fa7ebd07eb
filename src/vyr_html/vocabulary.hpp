// The class names that mark the model's own blocks in HTML: the writer gives
// them and the importer reads them back, both from these tables. Entries
// stand in enumeration order, so the writer indexes them by type.
#pragma once

#include <array>
#include <cstddef>
#include <stdexcept>
#include <string_view>

#include "vyr_core/model.hpp"
#include "vyr_core/names.hpp"

namespace vyr_html::vocabulary {

template <class E>
struct ClassName {
  E type;
  std::string_view cls;
};

// Checks at compile time that the table has one non-empty entry per
// enumerator, in enumeration order.
template <class E, std::size_t N>
consteval std::array<ClassName<E>, N> class_table(const ClassName<E> (&entries)[N]) {
  static_assert(N == vyr_core::kEnumCount<E>, "a class table has one entry per enumerator");
  std::array<ClassName<E>, N> table{};
  for (std::size_t i = 0; i < N; ++i) {
    if (static_cast<std::size_t>(entries[i].type) != i || entries[i].cls.empty())
      throw std::logic_error("class table out of enumeration order or with an empty class");
    table[i] = entries[i];
  }
  return table;
}

template <class E, std::size_t N>
constexpr std::string_view class_of(const std::array<ClassName<E>, N>& table, E type) {
  return table[static_cast<std::size_t>(type)].cls;
}

// The entry among the first `count` whose class is `cls`, or null.
template <class E, std::size_t N>
constexpr const ClassName<E>* find_class(const std::array<ClassName<E>, N>& table, std::string_view cls,
                                         std::size_t count = N) {
  for (std::size_t i = 0; i < count && i < N; ++i)
    if (table[i].cls == cls) return &table[i];
  return nullptr;
}

// Every callout carries kCalloutClass as well as the class of its type.
inline constexpr std::string_view kCalloutClass = "vyr-callout";
// The link of a Reference and the sup of a Footnote.
inline constexpr std::string_view kReferenceClass = "vyr-ref";
inline constexpr std::string_view kFootnoteClass = "vyr-footnote";

inline constexpr auto kCallout = class_table<vyr_core::CalloutType>({
    {vyr_core::CalloutType::Note, "vyr-note"},
    {vyr_core::CalloutType::Warning, "vyr-warning"},
    {vyr_core::CalloutType::Info, "vyr-info"},
    {vyr_core::CalloutType::Tip, "vyr-tip"},
});

inline constexpr auto kSemantic = class_table<vyr_core::SemanticBlockType>({
    {vyr_core::SemanticBlockType::Claim, "vyr-claim"},
    {vyr_core::SemanticBlockType::Evidence, "vyr-evidence"},
    {vyr_core::SemanticBlockType::Definition, "vyr-definition"},
    {vyr_core::SemanticBlockType::Theorem, "vyr-theorem"},
    {vyr_core::SemanticBlockType::Assumption, "vyr-assumption"},
    {vyr_core::SemanticBlockType::Result, "vyr-result"},
    {vyr_core::SemanticBlockType::Conclusion, "vyr-conclusion"},
    {vyr_core::SemanticBlockType::Requirement, "vyr-requirement"},
    {vyr_core::SemanticBlockType::Recommendation, "vyr-recommendation"},
});

inline constexpr auto kSkill = class_table<vyr_core::SkillBlockType>({
    {vyr_core::SkillBlockType::Skill, "vyr-skill"},
    {vyr_core::SkillBlockType::Step, "vyr-step"},
    {vyr_core::SkillBlockType::Verify, "vyr-verify"},
    {vyr_core::SkillBlockType::Precondition, "vyr-precondition"},
    {vyr_core::SkillBlockType::OutputContract, "vyr-output-contract"},
    {vyr_core::SkillBlockType::Decision, "vyr-decision"},
    {vyr_core::SkillBlockType::Tool, "vyr-tool"},
    {vyr_core::SkillBlockType::Fallback, "vyr-fallback"},
    {vyr_core::SkillBlockType::RedFlag, "vyr-red-flag"},
    {vyr_core::SkillBlockType::Example, "vyr-example"},
    {vyr_core::SkillBlockType::Scenario, "vyr-scenario"},
    {vyr_core::SkillBlockType::ArtifactSkill, "vyr-artifact-skill"},
    {vyr_core::SkillBlockType::InputSchema, "vyr-input-schema"},
    {vyr_core::SkillBlockType::Template, "vyr-template"},
    {vyr_core::SkillBlockType::Binding, "vyr-binding"},
    {vyr_core::SkillBlockType::Generate, "vyr-generate"},
    {vyr_core::SkillBlockType::Export, "vyr-export"},
});

// The importer reads back the skill classes up to Scenario; a div of one of
// the later six imports as a plain wrapper of its content.
inline constexpr std::size_t kSkillClassesReadBack = static_cast<std::size_t>(vyr_core::SkillBlockType::Scenario) + 1;

}  // namespace vyr_html::vocabulary
