// Every name of the model's variants and enumerators, and the one helper that
// builds a name table. A plain std::array<std::string_view, N> given fewer
// names than N pads with "" and compiles without a word; name_table refuses a
// list of the wrong length or with an empty entry at compile time, and
// name_of refuses a table whose length is not the enumeration's.
#pragma once

#include <array>
#include <cstddef>
#include <stdexcept>
#include <string_view>
#include <variant>

#include "vyr_core/model.hpp"

namespace vyr_core {

// Builds a table of N names in declaration order. Called in a constant
// expression, an empty entry reaches the throw and stops the compilation.
template <std::size_t N, class... S>
consteval std::array<std::string_view, N> name_table(const S&... names) {
  static_assert(sizeof...(S) == N, "a name table lists exactly one name per variant");
  std::array<std::string_view, N> table{std::string_view(names)...};
  for (std::string_view name : table)
    if (name.empty()) throw std::logic_error("empty entry in a name table");
  return table;
}

// The same for a table in which some entries are deliberately empty.
template <std::size_t N, class... S>
consteval std::array<std::string_view, N> label_table(const S&... labels) {
  static_assert(sizeof...(S) == N, "a label table lists exactly one label per variant");
  return {std::string_view(labels)...};
}

template <class E>
inline constexpr std::size_t kEnumCount = 0;
template <>
inline constexpr std::size_t kEnumCount<CalloutType> = kCalloutTypeCount;
template <>
inline constexpr std::size_t kEnumCount<SemanticBlockType> = kSemanticBlockTypeCount;
template <>
inline constexpr std::size_t kEnumCount<SkillBlockType> = kSkillBlockTypeCount;

// The entry of `table` for `value`.
template <class E, std::size_t N>
constexpr std::string_view name_of(const std::array<std::string_view, N>& table, E value) {
  static_assert(N == kEnumCount<E>, "a table indexed by an enumeration has one entry per enumerator");
  return table[static_cast<std::size_t>(value)];
}

static_assert(std::variant_size_v<InlineVariant> == kInlineVariantCount);
static_assert(std::variant_size_v<BlockVariant> == kBlockVariantCount);

namespace names {

// As the JSON IR writes them.
inline constexpr auto kCallout = name_table<kCalloutTypeCount>("Note", "Warning", "Info", "Tip");

inline constexpr auto kSemantic =
    name_table<kSemanticBlockTypeCount>("Claim", "Evidence", "Definition", "Theorem", "Assumption", "Result",
                                        "Conclusion", "Requirement", "Recommendation");

inline constexpr auto kSkill = name_table<kSkillBlockTypeCount>(
    "Skill", "Step", "Verify", "Precondition", "OutputContract", "Decision", "Tool", "Fallback", "RedFlag", "Example",
    "Scenario", "ArtifactSkill", "InputSchema", "Template", "Binding", "Generate", "Export");

inline constexpr auto kInline = name_table<kInlineVariantCount>(
    "Text", "Emphasis", "Strong", "InlineCode", "Link", "Image", "Reference", "Footnote", "SoftBreak", "HardBreak");

inline constexpr auto kBlock =
    name_table<kBlockVariantCount>("Section", "Paragraph", "SemanticBlock", "Callout", "Table", "Figure", "Audio",
                                   "Video", "CodeBlock", "BlockQuote", "List", "SkillBlock", "ThematicBreak");

// As source directives spell them.
inline constexpr auto kSemanticDirective =
    name_table<kSemanticBlockTypeCount>("claim", "evidence", "definition", "theorem", "assumption", "result",
                                        "conclusion", "requirement", "recommendation");

inline constexpr auto kSkillDirective = name_table<kSkillBlockTypeCount>(
    "skill", "step", "verify", "precondition", "output_contract", "decision", "tool", "fallback", "red_flag", "example",
    "scenario", "artifact_skill", "input_schema", "template", "binding", "generate", "export");

}  // namespace names

}  // namespace vyr_core
