// The skill operations: SKILL.md import and export, fingerprint, keys,
// signatures, and syntax migration.
#include "vyr_api/api.hpp"
#include "vyr_api/source.hpp"

namespace vyr_api {

ApiResult<std::string> migrate_syntax(std::string_view) {
  return vyr_core::unexpected(not_implemented("migrate_syntax"));
}

ApiResult<std::string> import_skill_md(std::string_view) {
  return vyr_core::unexpected(not_implemented("import_skill_md"));
}

ApiResult<std::string> export_skill_md(std::string_view source) {
  auto doc = parse_source(source);
  if (!doc) return vyr_core::unexpected(std::move(doc).error());
  auto skill = skill_block_of(*doc);
  if (!skill) return vyr_core::unexpected(std::move(skill).error());
  return vyr_core::unexpected(not_implemented("export_skill_md"));
}

ApiResult<std::string> hash_skill(std::string_view source) {
  auto doc = parse_source(source);
  if (!doc) return vyr_core::unexpected(std::move(doc).error());
  auto skill = skill_block_of(*doc);
  if (!skill) return vyr_core::unexpected(std::move(skill).error());
  return vyr_core::unexpected(not_implemented("hash_skill"));
}

ApiResult<std::pair<std::string, std::string>> generate_keypair() {
  return vyr_core::unexpected(not_implemented("generate_keypair"));
}

ApiResult<std::string> sign_skill(std::string_view source, std::string_view) {
  auto doc = parse_source(source);
  if (!doc) return vyr_core::unexpected(std::move(doc).error());
  auto skill = skill_block_of(*doc);
  if (!skill) return vyr_core::unexpected(std::move(skill).error());
  return vyr_core::unexpected(not_implemented("sign_skill"));
}

ApiResult<bool> verify_skill(std::string_view source, std::string_view, std::string_view) {
  auto doc = parse_source(source);
  if (!doc) return vyr_core::unexpected(std::move(doc).error());
  auto skill = skill_block_of(*doc);
  if (!skill) return vyr_core::unexpected(std::move(skill).error());
  return vyr_core::unexpected(not_implemented("verify_skill"));
}

}  // namespace vyr_api
