// A skill bundle: the whole folder of a skill (SKILL.md, its scripts,
// references and assets) fingerprinted, signed and checked as one. The
// fingerprint is the SHA-256 of a canonical manifest text: one line per file
// (kind, SHA-256, size, path relative to the folder, NFC, sorted by bytes)
// after a line with the content fingerprint of SKILL.md. Nothing here reads
// files: callers hand over the bytes, or the size and digest they computed
// while streaming a big file. docs/bundle-format.md is the reference for the
// manifest, the ignore file and the signature file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vyr_core/result.hpp"
#include "vyr_skill/sha256.hpp"

namespace vyr_skill::bundle {

inline constexpr std::string_view kManifestHeader = "vyr-bundle 1\n";
inline constexpr std::string_view kSignatureHeader = "vyr-bundle-signature 1\n";
inline constexpr std::string_view kSkillFile = "SKILL.md";
inline constexpr std::string_view kSignatureFile = "SKILL.sig";
inline constexpr std::string_view kIgnoreFile = ".vyrignore";

enum class EntryKind { File, Link };

// One file of the folder. A File gives its bytes, or (when `bytes` is
// absent) the size and SHA-256 its caller computed; a Link always gives its
// target text as `bytes`.
struct Entry {
  std::string path;
  EntryKind kind = EntryKind::File;
  std::optional<std::string_view> bytes;
  std::uint64_t size = 0;
  sha256::Digest digest{};
};

// The manifest text. Errors, in the order they are checked:
//   Bundle path "P": <why>                         P is not a relative,
//       UTF-8, "/"-separated path without control characters, "\", empty,
//       "." or ".." components
//   Bundle paths "A" and "B" are the same after NFC normalisation
//   .vyrignore: <why>                              a malformed ignore file
//   The bundle has no files
//   The bundle has no SKILL.md
//   SKILL.md must be a regular file given by its bytes
//   SKILL.md is not valid UTF-8
//   Symbolic link "P" points outside the bundle: "T"
// Pre-hashed entries are trusted as given. `for_check` lets a SKILL.md that
// is not UTF-8 through (its invalid bytes read as U+FFFD for the skill
// line): a check must report such a file as changed, not refuse the folder.
vyr_core::Result<std::string, std::string> build_manifest(std::vector<Entry> entries, bool for_check = false);

// "sha256:" + 64 lower-case hex digits of the manifest text.
std::string fingerprint(std::string_view manifest);

// For each path (relative, "/"-separated; a folder or a file), whether the
// manifest leaves it out: the signature file, anything under ".git", and
// what the ignore file's patterns match. Lets a folder walker skip ignored
// subtrees without reading them. Errors: ".vyrignore: <why>".
vyr_core::Result<std::vector<bool>, std::string> excluded(const std::vector<std::string_view>& paths,
                                                          std::string_view ignore_text);

// The signature file for a manifest: header, key id, fingerprint,
// signature, the optional comment (one line, untrusted), a blank line and
// the manifest itself, so that a check can name every file that differs.
// Errors: the private key messages of sign_skill; "Comment must be one line
// of text".
vyr_core::Result<std::string, std::string> sign(std::string_view manifest, std::string_view private_key_b64,
                                                std::string_view comment);

// A key's id: the first 16 lower-case hex digits of the SHA-256 of the 32
// raw public key bytes. Errors: "Invalid public key: <decoder message>",
// "Public key must be 32 bytes".
vyr_core::Result<std::string, std::string> key_id(std::string_view public_key_b64);

struct Report {
  bool valid = false;                        // every check below passed
  std::string key_id;                        // the signer's, as the signature file names it
  std::optional<std::string> public_key_id;  // of the key checked against, when one was given
  std::optional<bool> key_matches;           // the two ids agree; absent without a key
  std::optional<bool> signature_ok;          // absent without a key
  bool manifest_intact = false;              // the embedded manifest hashes to the signed fingerprint
  std::string signed_fingerprint;
  std::string fingerprint;  // of the folder as it is now
  std::string comment;      // untrusted, as written
  std::vector<std::string> changed, added, removed;
};

// Checks a folder's manifest against a signature file, and the signature
// with `public_key_b64` when one is given. Errors: "Invalid signature file:
// <why>"; then the signature and public key decoding messages of
// verify_skill.
vyr_core::Result<Report, std::string> check(std::string_view manifest, std::string_view signature_file,
                                            std::optional<std::string_view> public_key_b64);

// The report as JSON (the toolkit's pretty layout).
std::string report_json(const Report& report);

}  // namespace vyr_skill::bundle
