// The skill operations: SKILL.md import and export, fingerprint, keys,
// signatures, and syntax migration. Operations over VYR source parse it and
// find the skill block first, so a source without one fails before any key
// is looked at.
#include <algorithm>
#include <span>
#include <type_traits>

#include "vyr_api/api.hpp"
#include "vyr_api/source.hpp"
#include "vyr_core/arena.hpp"
#include "vyr_core/json_ir.hpp"
#include "vyr_core/unicode.hpp"
#include "vyr_parser/migrate.hpp"
#include "vyr_skill/hash.hpp"
#include "vyr_skill/sign.hpp"
#include "vyr_skill/skill_md_export.hpp"
#include "vyr_skill/skill_md_import.hpp"

namespace vyr_api {

namespace {

Error value_error(std::string message) { return Error{std::move(message)}; }

// Parses the source, finds its skill block and hands it to `fn`, whose
// result (a value, or a Result with a string error) becomes the operation's.
template <class T, class F>
ApiResult<T> with_skill(std::string_view source, F&& fn) {
  VYR_TRY(doc, parse_source(source));
  VYR_TRY(skill, skill_block_of(*doc));
  auto out = fn(**skill);
  if constexpr (std::is_same_v<decltype(out), T>) {
    return out;
  } else {
    if (!out) return vyr_core::unexpected(value_error(std::move(out).error()));
    return std::move(out).value();
  }
}

}  // namespace

// A rewrite of the source's lines: a byte order mark is kept where it stands,
// so that text without "@end" lines comes back unchanged.
ApiResult<std::string> migrate_syntax(std::string_view source) {
  vyr_core::ArenaScope arena;
  const std::string_view text = without_bom(source);
  if (text.size() == source.size()) return vyr_parser::migrate_v1_to_v2(source);
  std::string out(source.substr(0, source.size() - text.size()));
  out += vyr_parser::migrate_v1_to_v2(text);
  return out;
}

// Like the Markdown importer: a byte that is not UTF-8 becomes U+FFFD first.
ApiResult<std::string> import_skill_md(std::string_view source) {
  vyr_core::ArenaScope arena;
  std::string storage;
  std::string_view text = vyr_core::unicode::well_formed_utf8(without_bom(source), storage);
  return vyr_core::write_block_json(vyr_skill::skill_md_import::import_skill_md(text).block);
}

// The blocks that follow the skill at the top level, up to the next skill
// block, go with it: a VYR source writes a skill's sections there, since a
// skill block cannot hold them.
ApiResult<std::string> export_skill_md(std::string_view source) {
  vyr_core::ArenaScope arena;
  VYR_TRY(doc, parse_source(source));
  VYR_TRY(skill, skill_block_of(*doc));
  const auto& blocks = (*doc).blocks;
  std::size_t at = 0;
  while (at < blocks.size() && std::get_if<vyr_core::SkillBlock>(&blocks[at].kind.base()) != *skill) ++at;
  std::size_t end = at < blocks.size() ? at + 1 : at;
  while (end < blocks.size() && !std::holds_alternative<vyr_core::SkillBlock>(blocks[end].kind.base())) ++end;
  const std::size_t first = std::min(at + 1, end);
  return vyr_skill::skill_md_export::export_skill_md(
      **skill, std::span<const vyr_core::Block>(blocks.data() + first, end - first));
}

ApiResult<std::string> hash_skill(std::string_view source) {
  vyr_core::ArenaScope arena;
  return with_skill<std::string>(
      source, [](const vyr_core::SkillBlock& skill) { return vyr_skill::hash::compute_skill_hash(skill); });
}

ApiResult<std::pair<std::string, std::string>> generate_keypair() {
  vyr_core::ArenaScope arena;
  auto pair = vyr_skill::sign::generate_keypair();
  if (!pair) return vyr_core::unexpected(value_error(std::move(pair).error()));
  return std::pair<std::string, std::string>(std::move(pair->private_key_b64), std::move(pair->public_key_b64));
}

ApiResult<std::string> sign_skill(std::string_view source, std::string_view private_key_b64) {
  vyr_core::ArenaScope arena;
  return with_skill<std::string>(
      source, [&](const vyr_core::SkillBlock& skill) { return vyr_skill::sign::sign_skill(skill, private_key_b64); });
}

ApiResult<bool> verify_skill(std::string_view source, std::string_view signature_b64, std::string_view public_key_b64) {
  vyr_core::ArenaScope arena;
  return with_skill<bool>(source, [&](const vyr_core::SkillBlock& skill) {
    return vyr_skill::sign::verify_skill(skill, signature_b64, public_key_b64);
  });
}

}  // namespace vyr_api
