// The fingerprint is built in one growing buffer by a walk over the skill's
// children; CRLF folding compacts that buffer in place, and the digest runs
// over the trimmed view of it, so the text is never copied again.
#include "vyr_skill/hash.hpp"

#include <sodium.h>

#include "vyr_core/number_format.hpp"
#include "vyr_core/overload.hpp"
#include "vyr_core/unicode.hpp"
#include "vyr_skill/sha256.hpp"
#include "vyr_skill/sodium_ready.hpp"

namespace vyr_skill::hash {

using namespace vyr_core;

namespace {

void run_to_text(const InlineRun& run, std::string& out) {
  for (const Inline& in : run) inline_to_text(in, out);
}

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

void inline_to_text(const Inline& inline_, std::string& out) {
  std::visit(Overload{
                 [&](const Text& t) { out += t.text; },
                 [&](const Emphasis& e) { run_to_text(e.content, out); },
                 [&](const Strong& s) { run_to_text(s.content, out); },
                 [&](const Footnote& f) { run_to_text(f.content, out); },
                 [&](const InlineCode& c) { out += c.code; },
                 [&](const Link& l) {
                   run_to_text(l.text, out);
                   out += l.url;
                 },
                 [&](const Image& i) {
                   out += i.alt;
                   out += i.src;
                 },
                 [&](const Reference& r) { out += r.target; },
                 [&](const SoftBreak&) { out += ' '; },
                 [&](const HardBreak&) { out += '\n'; },
             },
             inline_.base());
}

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
