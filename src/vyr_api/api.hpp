// The sixteen operations of the toolkit over plain UTF-8 strings: the layer
// the Python binding and the fuzzers call, and nothing deeper. Each call
// builds its own tree and drops it. Failures come back as values; nothing
// here throws except std::bad_alloc, which the caller turns into its own
// out-of-memory error.
#pragma once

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
ApiResult<bool> verify_skill(std::string_view source, std::string_view signature_b64,
                             std::string_view public_key_b64);

// Beyond the sixteen: the behavioural scan of a whole skill, one
// (relative path, bytes) pair per file; the versioned findings JSON. Errors:
// "Duplicate path: <path>"; "Empty path".
ApiResult<std::string> scan_skill(const std::vector<std::pair<std::string_view, std::string_view>>& files);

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

}  // namespace vyr_api
