// The sixteen operations of the toolkit over plain UTF-8 strings: the layer
// the Python binding and the fuzzers call, and nothing deeper. Each call
// builds its own tree and drops it. Failures come back as values; nothing
// here throws except std::bad_alloc, which the caller turns into its own
// out-of-memory error.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vyr_core/result.hpp"

namespace vyr_api {

// Bad input: a parse error, an unknown format, a bad key, ... The binding
// raises it as ValueError.
struct Error {
  std::string message;
  // Where in the input the error stands, when it has a place: the byte
  // offset, and the line and column (from 1; columns in code points).
  struct Place {
    std::size_t offset = 0, line = 1, column = 1;
  };
  std::optional<Place> place = std::nullopt;
};

template <class T>
using ApiResult = vyr_core::Result<T, Error>;

// Errors: "Parse error: [...]" for a legacy v1 source (every function that
// takes VYR source reports this first).
ApiResult<std::string> parse(std::string_view source);
ApiResult<std::string> migrate_syntax(std::string_view source);
ApiResult<std::string> import_markdown(std::string_view source);
ApiResult<std::string> import_html(std::string_view source, bool strip_chrome);
ApiResult<std::string> import_skill_md(std::string_view source);
// Errors: parse error; "No @skill block found".
ApiResult<std::string> export_skill_md(std::string_view source);
// Errors: parse error; "Unknown format: <format>".
ApiResult<std::string> compile(std::string_view source, std::string_view format);
// Errors: "Invalid JSON IR: <reader message>"; then "Unknown format: <format>".
ApiResult<std::string> render(std::string_view json_ir, std::string_view format);
ApiResult<std::string> lint(std::string_view source);
ApiResult<std::string> scan(std::string_view source);
ApiResult<std::string> infer(std::string_view source, double min_confidence);
ApiResult<std::string> clean_html(std::string_view source);
// Errors: parse error; "No @skill block found".
ApiResult<std::string> hash_skill(std::string_view source);
// (private key, public key), both Base64.
ApiResult<std::pair<std::string, std::string>> generate_keypair();
// Errors: parse error; "No @skill block found"; the key decoding messages.
ApiResult<std::string> sign_skill(std::string_view source, std::string_view private_key_b64);
// Errors: parse error; "No @skill block found"; the key and signature decoding messages.
ApiResult<bool> verify_skill(std::string_view source, std::string_view signature_b64, std::string_view public_key_b64);

// Beyond the sixteen: the behavioural scan of a whole skill, one
// (relative path, bytes) pair per file; the versioned findings JSON. Errors:
// "Duplicate path: <path>"; "Empty path".
ApiResult<std::string> scan_skill(const std::vector<std::pair<std::string_view, std::string_view>>& files);
// Every rule any analysis reports, as JSON [{"id", "family", "name",
// "category", "title", "help", "severity"}]. No errors.
ApiResult<std::string> rules();
// The names of the severity scale, worst first: Critical ... Info.
std::vector<std::string_view> severity_scale();

// lint()'s failures as the findings JSON, each placed in `source`, shown as
// `path`. Errors: parse error.
ApiResult<std::string> lint_findings(std::string_view source, std::string_view path);

// The document scan's findings, each with its line, column, end and snippet
// in `source`: a VYR source (kind "vyr") or a SKILL.md text imported as its
// skill (kind "skill-md"). Errors: parse error; "Unknown kind: <kind> (vyr
// or skill-md)".
ApiResult<std::string> scan_locations(std::string_view source, std::string_view kind);

// A page, a Markdown text or a SKILL.md straight to an output format, one
// document from reader to writer with no JSON IR between them: `kind` is
// "html", "markdown" or "skill-md" (a SKILL.md's skill, in a document of
// its own); `strip_chrome` applies to "html". Errors: "Unknown kind: <kind>
// (html, markdown or skill-md)"; "Unknown format: <format>".
ApiResult<std::string> import_to(std::string_view source, std::string_view kind, std::string_view format,
                                 bool strip_chrome);

// The main content of a web page, with its metadata. Errors: "Unknown
// favor: <favor> (...)".
struct ExtractOptions {
  bool include_comments = false;
  bool include_tables = true;
  bool include_images = true;
  bool include_links = true;
  std::string_view favor = "balanced";  // "precision", "balanced" or "recall"
  std::string_view base_url;            // empty: the page's own base or canonical URL
};
ApiResult<std::string> extract(std::string_view source, const ExtractOptions& options);
// ------------------------------------------------------------ skill bundles
//
// A skill folder as its files: the path relative to the folder, and either
// the bytes (a link's bytes are its target text) or, for a regular file that
// was hashed while being streamed, its size and SHA-256.
struct BundleFile {
  std::string path;
  bool link = false;
  std::optional<std::string_view> bytes;
  std::uint64_t size = 0;
  std::array<unsigned char, 32> sha256{};
};

// Errors: the path, ignore file and SKILL.md messages of the manifest.
ApiResult<std::string> bundle_manifest(std::vector<BundleFile> files);
// "sha256:" + hex of the manifest's SHA-256. Errors as bundle_manifest.
ApiResult<std::string> hash_bundle(std::vector<BundleFile> files);
// The signature file's text. Errors: the manifest's; the private key
// messages; "Comment must be one line of text".
ApiResult<std::string> sign_bundle(std::vector<BundleFile> files, std::string_view private_key_b64,
                                   std::string_view comment);
// True when the signature file holds for the folder and key and no file
// differs (a SKILL.md that is not UTF-8 is a changed file here, not an
// error). Errors: the manifest's; "Invalid signature file: ..."; the
// signature and public key decoding messages.
ApiResult<bool> verify_bundle(std::vector<BundleFile> files, std::string_view signature_file,
                              std::string_view public_key_b64);
// What differs and which check failed, as JSON; without a key the signature
// is left unchecked (and the report not valid). Errors as verify_bundle.
ApiResult<std::string> bundle_report(std::vector<BundleFile> files, std::string_view signature_file,
                                     std::optional<std::string_view> public_key_b64);
// Which of these folder-relative paths the manifest leaves out under the
// fixed rules and the ignore file's text. Errors: ".vyrignore: ...".
ApiResult<std::vector<bool>> bundle_excluded(const std::vector<std::string_view>& paths, std::string_view ignore_text);

// ------------------------------------------------------------ skill format
//
// The format checks of a skill (front matter, name, description, links, ...)
// as the findings JSON. `files` must hold "SKILL.md"; `folder` is the skill
// folder's name for the name check (empty: none); `complete` says whether
// `files` is the whole folder, so that links to missing files can be told
// (unset: when it holds more than SKILL.md). Errors: "No SKILL.md among the
// files"; "Duplicate path: <path>"; "Empty path".
ApiResult<std::string> lint_skill(const std::vector<std::pair<std::string_view, std::string_view>>& files,
                                  std::string_view folder, std::optional<bool> complete);

}  // namespace vyr_api
