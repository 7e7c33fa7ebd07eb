// The document model: one plain value tree that every reader builds and every
// writer and analysis walks. A Document owns its Blocks, each Block owns its
// BlockKind, every node owns its children; there are no parent links and no
// sharing. Variants are std::variant in the declared order, which is also the
// order the JSON IR reader lists them in its messages.
//
// Its strings (String) and sequences (Vector) take their memory from the
// arena of the API call that builds them (vyr_core/arena.hpp), or from the
// heap outside any call. Hence the one rule for every producer and consumer:
// no tree, nor any node or string of one, outlives the API call that made
// it or leaves its thread; nothing static or thread_local keeps one between
// calls. Code that needs a value after the call copies it into a std::string.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "vyr_core/arena.hpp"

namespace vyr_core {

// A half-open byte range into the text handed to the producer that built the
// block. Blocks of nested texts (quote contents, list-item continuations,
// section bodies) count from the start of that nested text.
struct Span {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  bool operator==(const Span&) const = default;
};

// Text-to-text map that iterates in byte-wise ascending key order with unique
// keys. A sorted vector: cheaper than a node-based map for the handful of
// entries a block carries, and the same order.
class OrderedMap {
 public:
  using Entry = std::pair<String, String>;

  OrderedMap() = default;
  // Builds from entries in any order; for a repeated key the later entry wins.
  // O(n log n), so thousands of attributes on one line stay cheap.
  static OrderedMap from_entries(std::vector<Entry> entries);

  // Inserts or replaces. Takes tree strings, plain strings and views alike.
  template <class K, class V>
  void set(K&& key, V&& value) {
    set_string(String(std::forward<K>(key)), String(std::forward<V>(value)));
  }
  const String* find(std::string_view key) const;
  // Removes the key; returns its value if it was there.
  std::optional<String> take(std::string_view key);

  bool empty() const { return entries_.empty(); }
  std::size_t size() const { return entries_.size(); }
  auto begin() const { return entries_.begin(); }
  auto end() const { return entries_.end(); }
  const Vector<Entry>& entries() const { return entries_; }

  bool operator==(const OrderedMap&) const = default;

 private:
  void set_string(String key, String value);

  Vector<Entry> entries_;
};

// The attribute set of a block: an optional id and every other pair.
struct Attrs {
  std::optional<String> id;
  OrderedMap pairs;

  // "id" answers from `id`, never from a pair of that name; any other key
  // answers from `pairs`.
  std::optional<std::string_view> get(std::string_view key) const;

  bool operator==(const Attrs&) const = default;
};

// Descriptive data of a figure, audio or video; all fields absent is empty.
struct MediaMeta {
  std::optional<String> alt;
  std::optional<std::uint32_t> width;
  std::optional<std::uint32_t> height;
  std::optional<double> duration;
  std::optional<String> mime;
  std::optional<String> poster;

  bool empty() const { return !alt && !width && !height && !duration && !mime && !poster; }
  bool operator==(const MediaMeta&) const = default;
};

enum class CalloutType : std::uint8_t { Note, Warning, Info, Tip };

enum class SemanticBlockType : std::uint8_t {
  Claim,
  Evidence,
  Definition,
  Theorem,
  Assumption,
  Result,
  Conclusion,
  Requirement,
  Recommendation,
};

enum class SkillBlockType : std::uint8_t {
  Skill,
  Step,
  Verify,
  Precondition,
  OutputContract,
  Decision,
  Tool,
  Fallback,
  RedFlag,
  Example,
  Scenario,
  ArtifactSkill,
  InputSchema,
  Template,
  Binding,
  Generate,
  Export,
};

inline constexpr std::size_t kCalloutTypeCount = 4;
inline constexpr std::size_t kSemanticBlockTypeCount = 9;
inline constexpr std::size_t kSkillBlockTypeCount = 17;

// Variant names as the JSON IR writes them ("Note", "OutputContract", ...).
std::string_view variant_name(CalloutType t);
std::string_view variant_name(SemanticBlockType t);
std::string_view variant_name(SkillBlockType t);

// Source directive names ("claim", "output_contract", ...).
std::string_view directive_name(SemanticBlockType t);
std::string_view directive_name(SkillBlockType t);

// Skill, Scenario and ArtifactSkill hold child skill blocks and are closed
// explicitly in source; the other fourteen are leaves.
constexpr bool is_container(SkillBlockType t) {
  return t == SkillBlockType::Skill || t == SkillBlockType::Scenario || t == SkillBlockType::ArtifactSkill;
}

// ---------------------------------------------------------------- inlines

struct Inline;
using InlineRun = Vector<Inline>;

struct Text {
  String text;
  bool operator==(const Text&) const = default;
};
struct Emphasis {
  InlineRun content;
  bool operator==(const Emphasis&) const;
};
struct Strong {
  InlineRun content;
  bool operator==(const Strong&) const;
};
struct InlineCode {
  String code;
  bool operator==(const InlineCode&) const = default;
};
struct Link {
  InlineRun text;
  String url;
  bool operator==(const Link&) const;
};
struct Image {
  String alt;
  String src;
  bool operator==(const Image&) const = default;
};
struct Reference {
  String target;
  bool operator==(const Reference&) const = default;
};
struct Footnote {
  InlineRun content;
  bool operator==(const Footnote&) const;
};
struct SoftBreak {
  bool operator==(const SoftBreak&) const = default;
};
struct HardBreak {
  bool operator==(const HardBreak&) const = default;
};

using InlineVariant =
    std::variant<Text, Emphasis, Strong, InlineCode, Link, Image, Reference, Footnote, SoftBreak, HardBreak>;

struct Inline : InlineVariant {
  using InlineVariant::InlineVariant;
  const InlineVariant& base() const { return *this; }
  InlineVariant& base() { return *this; }
};

inline constexpr std::size_t kInlineVariantCount = 10;
// "Text", "Emphasis", ... in variant order.
std::string_view inline_name(std::size_t index);

// ---------------------------------------------------------------- blocks

struct Block;

struct ListItem {
  InlineRun content;
  Vector<Block> children;
  bool operator==(const ListItem&) const;
};

struct Section {
  Attrs attrs;
  InlineRun title;
  Vector<Block> children;
  bool operator==(const Section&) const;
};
struct Paragraph {
  InlineRun content;
  bool operator==(const Paragraph&) const;
};
struct SemanticBlock {
  SemanticBlockType block_type = SemanticBlockType::Claim;
  Attrs attrs;
  std::optional<InlineRun> title;
  InlineRun content;
  bool operator==(const SemanticBlock&) const;
};
struct Callout {
  CalloutType callout_type = CalloutType::Note;
  Attrs attrs;
  InlineRun content;
  bool operator==(const Callout&) const;
};
struct Table {
  Attrs attrs;
  std::optional<InlineRun> caption;
  Vector<InlineRun> headers;
  Vector<Vector<InlineRun>> rows;
  bool operator==(const Table&) const;
};
// Figure, Audio and Video carry the same fields; writers that treat them alike
// take a `const Media&`.
struct Media {
  Attrs attrs;
  std::optional<InlineRun> caption;
  String src;
  MediaMeta meta;
  bool operator==(const Media&) const;
};
struct Figure : Media {};
struct Audio : Media {};
struct Video : Media {};
struct CodeBlock {
  std::optional<String> lang;
  Attrs attrs;
  String code;
  bool operator==(const CodeBlock&) const = default;
};
struct BlockQuote {
  Vector<Block> content;
  bool operator==(const BlockQuote&) const;
};
struct List {
  bool ordered = false;
  Vector<ListItem> items;
  bool operator==(const List&) const;
};
struct SkillBlock {
  SkillBlockType skill_type = SkillBlockType::Skill;
  Attrs attrs;
  std::optional<InlineRun> title;
  InlineRun content;
  Vector<Block> children;
  bool operator==(const SkillBlock&) const;
};
struct ThematicBreak {
  bool operator==(const ThematicBreak&) const = default;
};

using BlockVariant = std::variant<Section, Paragraph, SemanticBlock, Callout, Table, Figure, Audio, Video, CodeBlock,
                                  BlockQuote, List, SkillBlock, ThematicBreak>;

struct BlockKind : BlockVariant {
  using BlockVariant::BlockVariant;
  const BlockVariant& base() const { return *this; }
  BlockVariant& base() { return *this; }
};

inline constexpr std::size_t kBlockVariantCount = 13;
// "Section", "Paragraph", ... in variant order.
std::string_view block_kind_name(std::size_t index);

struct Block {
  BlockKind kind;
  Span span;
  bool operator==(const Block&) const;
};

struct Document {
  OrderedMap metadata;
  Vector<Block> blocks;
  bool operator==(const Document&) const;
};

// The blocks directly inside a Section, a BlockQuote or a SkillBlock; empty
// for every other kind (a List's blocks belong to its items, each with its
// own inline content).
std::span<const Block> children_of(const Block& block);

// The skill the skill operations work on: the first top-level block that is a
// SkillBlock of type Skill. Nested ones and other types do not count.
const SkillBlock* find_skill_block(const Document& doc);

}  // namespace vyr_core
