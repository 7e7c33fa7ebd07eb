// Skill bundles: after the option byte, the input is split at NUL bytes into
// an ignore text, then (path, bytes) pairs; option bit 0 turns every second
// entry into a symbolic link whose bytes are its target, bit 1 hands every
// third file over as a (size, digest) pair instead of its bytes. Every
// operation fails with one of its messages or succeeds, never crashes.
// Around them: the fingerprint is the SHA-256 of the manifest; a bundle
// signed with a fixed key verifies, its report is valid, and the same bundle
// with one file's bytes changed does not verify and names that file.
// Every string handed back is UTF-8.
#include <sodium.h>

#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_common.hpp"
#include "vyr_skill/base64.hpp"
#include "vyr_skill/sha256.hpp"

namespace {

using vyr_fuzz::fail;

// A fixed 32-byte seed, Base64.
constexpr std::string_view kPrivate = "nWGxne/9WmC6hEr0kuwsxERJxWl7MmkZcDusAxyuf2A=";

std::vector<std::string_view> split(std::string_view text) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    std::size_t nul = text.find('\0', start);
    parts.push_back(text.substr(start, nul == std::string_view::npos ? std::string_view::npos : nul - start));
    if (nul == std::string_view::npos) return parts;
    start = nul + 1;
  }
}

std::string public_key_of_fixed_seed() {
  auto seed = vyr_skill::base64::decode(kPrivate);
  if (!seed.has_value() || seed->size() != crypto_sign_SEEDBYTES) fail("the fixed seed does not decode");
  unsigned char pk[crypto_sign_PUBLICKEYBYTES];
  unsigned char sk[crypto_sign_SECRETKEYBYTES];
  if (sodium_init() < 0) fail("libsodium does not start");
  crypto_sign_seed_keypair(pk, sk, seed->data());
  return vyr_skill::base64::encode(pk, sizeof pk);
}

// Whether the manifest has a line for exactly this path (paths may hold
// spaces, so the path is what follows the third space).
bool listed(std::string_view manifest, std::string_view path) {
  std::size_t start = 0;
  while (start < manifest.size()) {
    std::size_t nl = manifest.find('\n', start);
    std::string_view line = manifest.substr(start, nl - start);
    start = nl + 1;
    std::size_t spaces = 0, at = 0;
    while (spaces < 3 && (at = line.find(' ', at)) != std::string_view::npos) ++spaces, ++at;
    if (spaces == 3 && line.substr(at) == path) return true;
  }
  return false;
}

bool starts_with_any(const std::string& m, std::initializer_list<std::string_view> prefixes) {
  for (std::string_view p : prefixes)
    if (m.rfind(p, 0) == 0) return true;
  return false;
}

void expect_manifest_error(const vyr_api::Error& e) {
  if (!starts_with_any(
          e.message, {"Bundle path", "Symbolic link \"", ".vyrignore: ", "The bundle has no files",
                      "The bundle has no SKILL.md", "SKILL.md must be a regular file", "SKILL.md is not valid UTF-8"}))
    fail("unexpected bundle error");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  vyr_fuzz::Input in;
  if (!vyr_fuzz::split_options(data, size, in)) return 0;
  auto parts = split(in.text);
  std::string_view ignore = parts[0];

  std::vector<std::string_view> paths;
  std::vector<vyr_api::BundleFile> files;
  for (std::size_t i = 1; i + 1 < parts.size(); i += 2) {
    vyr_api::BundleFile f;
    f.path = std::string(parts[i]);
    f.bytes = parts[i + 1];
    const std::size_t n = files.size();
    if ((in.options & 1) && n % 2 == 1) f.link = true;
    if ((in.options & 2) && !f.link && n % 3 == 2) {
      f.size = parts[i + 1].size();
      f.sha256 = vyr_skill::sha256::digest(parts[i + 1]);
      f.bytes.reset();
    }
    paths.push_back(parts[i]);
    files.push_back(std::move(f));
  }

  auto excluded = vyr_api::bundle_excluded(paths, ignore);
  vyr_fuzz::expect_sane(excluded);
  vyr_fuzz::expect_utf8(excluded);
  if (excluded.has_value() && excluded->size() != paths.size()) fail("one answer per path");
  if (!excluded.has_value() && excluded.error().message.rfind(".vyrignore: ", 0) != 0) fail("unexpected ignore error");

  auto manifest = vyr_api::bundle_manifest(files);
  vyr_fuzz::expect_sane(manifest);
  vyr_fuzz::expect_utf8(manifest);
  auto print = vyr_api::hash_bundle(files);
  vyr_fuzz::expect_sane(print);
  vyr_fuzz::expect_utf8(print);
  if (manifest.has_value() != print.has_value()) fail("manifest and fingerprint disagree on failing");
  if (!manifest.has_value()) {
    expect_manifest_error(manifest.error());
    return 0;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string expected = "sha256:";
  for (unsigned char b : vyr_skill::sha256::digest(*manifest)) {
    expected += kHex[b >> 4];
    expected += kHex[b & 15];
  }
  if (*print != expected) fail("the fingerprint is not the SHA-256 of the manifest");

  static const std::string kPublic = public_key_of_fixed_seed();
  auto signature = vyr_api::sign_bundle(files, kPrivate, "fuzz");
  vyr_fuzz::expect_utf8(signature);
  if (!signature.has_value()) fail("a bundle with a manifest cannot be signed");
  auto valid = vyr_api::verify_bundle(files, *signature, kPublic);
  vyr_fuzz::expect_utf8(valid);
  if (!valid.has_value() || !*valid) fail("a fresh bundle signature does not verify");
  auto report = vyr_api::bundle_report(files, *signature, std::nullopt);
  vyr_fuzz::expect_sane(report);
  vyr_fuzz::expect_utf8(report);
  if (!report.has_value() || report->find("\"manifest\": \"intact\"") == std::string::npos ||
      report->find("\"changed\": []") == std::string::npos || report->find("\"added\": []") == std::string::npos ||
      report->find("\"removed\": []") == std::string::npos)
    fail("a fresh signature file does not describe its own bundle");

  // Change the bytes of the first file given by its bytes that the manifest
  // lists: the check must name it.
  for (vyr_api::BundleFile& f : files) {
    if (f.link || !f.bytes) continue;
    if (!listed(*manifest, f.path)) continue;
    std::string changed(*f.bytes);
    changed += 'x';
    f.bytes = changed;
    auto after = vyr_api::bundle_report(files, *signature, std::nullopt);
    vyr_fuzz::expect_utf8(after);
    if (!after.has_value()) {
      expect_manifest_error(after.error());
      break;
    }
    if (after->find("\"changed\": [\n    \"") == std::string::npos) fail("a changed file is not reported");
    auto still = vyr_api::verify_bundle(files, *signature, kPublic);
    vyr_fuzz::expect_utf8(still);
    if (!still.has_value() || *still) fail("a changed bundle still verifies");
    break;
  }
  return 0;
}
