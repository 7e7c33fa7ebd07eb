// Names, lookups and structural equality of the document model.
#include "vyr_core/model.hpp"

#include <algorithm>
#include <array>

#include "vyr_core/names.hpp"

namespace vyr_core {

std::string_view variant_name(CalloutType t) { return name_of(names::kCallout, t); }
std::string_view variant_name(SemanticBlockType t) { return name_of(names::kSemantic, t); }
std::string_view variant_name(SkillBlockType t) { return name_of(names::kSkill, t); }
std::string_view directive_name(SemanticBlockType t) { return name_of(names::kSemanticDirective, t); }
std::string_view directive_name(SkillBlockType t) { return name_of(names::kSkillDirective, t); }
std::string_view inline_name(std::size_t index) { return names::kInline[index]; }
std::string_view block_kind_name(std::size_t index) { return names::kBlock[index]; }

// ---------------------------------------------------------------- OrderedMap

OrderedMap OrderedMap::from_entries(std::vector<Entry> entries) {
  // The stable sort keeps entries with equal keys in their input order. For example, [("b","1"),
  // ("a","x"), ("b","2")] becomes a=x, b=1, b=2, so the later "b" ends each run.
  std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.first < b.first; });
  // Within a run of equal keys the last one (the latest inserted) wins.
  OrderedMap map;
  map.entries_.reserve(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    // An entry is skipped when the next entry has the same key, so only the last entry of each run
    // is kept. In the example above, b=1 is dropped and b=2 stays.
    if (i + 1 < entries.size() && entries[i + 1].first == entries[i].first) continue;
    map.entries_.push_back(std::move(entries[i]));
  }
  return map;
}

void OrderedMap::set_string(String key, String value) {
  // Inserting at the lower_bound position keeps entries_ sorted and its keys unique. Each insert
  // shifts the later entries, so it costs O(n).
  auto it = std::lower_bound(entries_.begin(), entries_.end(), key,
                             [](const Entry& e, const String& k) { return e.first < k; });
  if (it != entries_.end() && it->first == key) {
    it->second = std::move(value);
  } else {
    entries_.insert(it, Entry{std::move(key), std::move(value)});
  }
}

// The returned pointer points into entries_. A later set or take that shifts the vector can leave
// it dangling.
const String* OrderedMap::find(std::string_view key) const {
  auto it = std::lower_bound(entries_.begin(), entries_.end(), key,
                             [](const Entry& e, std::string_view k) { return e.first < k; });
  if (it != entries_.end() && it->first == key) return &it->second;
  return nullptr;
}

std::optional<String> OrderedMap::take(std::string_view key) {
  auto it = std::lower_bound(entries_.begin(), entries_.end(), key,
                             [](const Entry& e, std::string_view k) { return e.first < k; });
  // A missing key returns nullopt and leaves the map unchanged.
  if (it == entries_.end() || it->first != key) return std::nullopt;
  // The value is moved out before erase, which would otherwise destroy it.
  String value = std::move(it->second);
  entries_.erase(it);
  return value;
}

std::optional<std::string_view> Attrs::get(std::string_view key) const {
  // A pair stored under the name "id" in pairs is never returned, even when id is empty.
  if (key == "id") {
    if (id) return std::string_view(*id);
    return std::nullopt;
  }
  if (const String* v = pairs.find(key)) return std::string_view(*v);
  return std::nullopt;
}

// ---------------------------------------------------------------- equality

bool Emphasis::operator==(const Emphasis& o) const { return content == o.content; }
bool Strong::operator==(const Strong& o) const { return content == o.content; }
bool Link::operator==(const Link& o) const { return text == o.text && url == o.url; }
bool Footnote::operator==(const Footnote& o) const { return content == o.content; }
// These comparisons recurse through nested inline runs and child blocks. They are written here
// rather than defaulted in the header, where Block is still incomplete when ListItem, Section and
// the other block types are declared.
bool ListItem::operator==(const ListItem& o) const { return content == o.content && children == o.children; }
bool Section::operator==(const Section& o) const {
  return attrs == o.attrs && title == o.title && children == o.children;
}
bool Paragraph::operator==(const Paragraph& o) const { return content == o.content; }
bool SemanticBlock::operator==(const SemanticBlock& o) const {
  return block_type == o.block_type && attrs == o.attrs && title == o.title && content == o.content;
}
bool Callout::operator==(const Callout& o) const {
  return callout_type == o.callout_type && attrs == o.attrs && content == o.content;
}
bool Table::operator==(const Table& o) const {
  return attrs == o.attrs && caption == o.caption && headers == o.headers && rows == o.rows;
}
bool Media::operator==(const Media& o) const {
  return attrs == o.attrs && caption == o.caption && src == o.src && meta == o.meta;
}
bool BlockQuote::operator==(const BlockQuote& o) const { return content == o.content; }
bool List::operator==(const List& o) const { return ordered == o.ordered && items == o.items; }
bool SkillBlock::operator==(const SkillBlock& o) const {
  return skill_type == o.skill_type && attrs == o.attrs && title == o.title && content == o.content &&
         children == o.children;
}
// The variant comparison first requires the same alternative and then uses that alternative's
// operator==. Figure, Audio and Video compare through Media. Because the spans are also compared,
// identical content at different offsets is unequal.
bool Block::operator==(const Block& o) const { return kind.base() == o.kind.base() && span == o.span; }
bool Document::operator==(const Document& o) const { return metadata == o.metadata && blocks == o.blocks; }

// Only the top level of doc.blocks is scanned, in order. The function returns nullptr when no
// Skill-type block is there.
const SkillBlock* find_skill_block(const Document& doc) {
  for (const Block& b : doc.blocks) {
    if (const auto* s = std::get_if<SkillBlock>(&b.kind)) {
      if (s->skill_type == SkillBlockType::Skill) return s;
    }
  }
  return nullptr;
}

// The span views the block's own vector and stays valid only while that block is alive and
// unchanged. List and every other kind yield an empty span.
std::span<const Block> children_of(const Block& block) {
  if (const auto* s = std::get_if<Section>(&block.kind.base())) return s->children;
  if (const auto* q = std::get_if<BlockQuote>(&block.kind.base())) return q->content;
  if (const auto* k = std::get_if<SkillBlock>(&block.kind.base())) return k->children;
  return {};
}

}  // namespace vyr_core
