// The fingerprint is built in one growing buffer by a walk over the skill's
// children; CRLF folding compacts that buffer in place, and the digest runs
// over the trimmed view of it, so the text is never copied again.
#include "vyr_skill/hash.hpp"

#include <sodium.h>

#include "vyr_core/number_format.hpp"
#include "vyr_core/overload.hpp"
#include "vyr_core/text.hpp"
#include "vyr_core/unicode.hpp"
#include "vyr_skill/sha256.hpp"
#include "vyr_skill/sodium_ready.hpp"

namespace vyr_skill::hash {

using namespace vyr_core;

namespace {

// The text the hash covers: every field of every inline, markers left out,
// a hard break as a line feed.
constexpr FlattenPolicy kHashText =
    flatten_policy(shape::kField, shape::kField, shape::kField, shape::kField, shape::kBothFields, shape::kBothFields,
                   shape::kField, shape::kField, shape::write(" "), shape::write("\n"));

void run_to_text(const InlineRun& run, std::string& out) { append_flattened(out, run, kHashText); }

// Folds every CRLF pair into LF in place; a lone CR stays.
void fold_crlf(std::string& s) {
  // Most texts hold no CR at all: one memchr tells, and the copy loop starts
  // at the first CR otherwise.
  const std::size_t first = s.find('\r');
  if (first == std::string::npos) return;
  std::size_t w = first;
  for (std::size_t r = first; r < s.size(); ++r) {
    if (s[r] == '\r' && r + 1 < s.size() && s[r + 1] == '\n') continue;
    s[w++] = s[r];
  }
  s.resize(w);
}

void build_canonical(const SkillBlock& skill, std::string& out) {
  run_to_text(skill.content, out);
  for (const Block& child : skill.children) {
    out += '\n';
    normalize_child(child, out);
  }
}

}  // namespace

void inline_to_text(const Inline& inline_, std::string& out) { append_flattened(out, inline_, kHashText); }

void normalize_child(const Block& block, std::string& out) {
  const auto* skill = std::get_if<SkillBlock>(&block.kind.base());
  if (!skill) return;
  out += variant_name(skill->skill_type);
  for (const auto& [key, value] : skill->attrs.pairs) {
    if (key == "hash") continue;
    out += ' ';
    out += key;
    out += '=';
    out += value;
  }
  out += '\n';
  run_to_text(skill->content, out);
  for (const Block& child : skill->children) {
    out += '\n';
    normalize_child(child, out);
  }
}

std::string compute_skill_hash(const SkillBlock& skill) {
  std::string text;
  build_canonical(skill, text);
  fold_crlf(text);
  std::string_view trimmed = unicode::trim(text);

  // libsodium's SHA-256 works even if its start-up failed.
  (void)detail::sodium_ready();
  const sha256::Digest digest = sha256::digest(trimmed);
  std::string out = "sha256:";
  out.reserve(7 + 2 * digest.size());
  for (unsigned char b : digest) {
    out += kLowerHexDigits[b >> 4];
    out += kLowerHexDigits[b & 15];
  }
  return out;
}

std::string compute_skill_hash(const Block& block) {
  if (const auto* skill = std::get_if<SkillBlock>(&block.kind.base())) return compute_skill_hash(*skill);
  return compute_skill_hash(SkillBlock{});
}

}  // namespace vyr_skill::hash
