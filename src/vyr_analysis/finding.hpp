// The findings model, beside the document model: what every analysis of a
// file reports (the skill scan, the skill format checks, lint and the
// document scan with positions), one offset -> line/column sweep per file,
// and the one writer of the findings JSON (docs/findings-format.md).
//
// An analysis fills each Finding with its rule, severity, message, file and
// byte range; `write_findings` locates the ranges (one sorted sweep per
// file), sorts by file, line, column and rule, writes every member and the
// summary of severities. Nothing here knows any rule's logic.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "vyr_analysis/rules.hpp"

namespace vyr_analysis {

struct Position {
  std::size_t line = 1, column = 1;
};

struct Evidence {
  std::string note;
  std::size_t begin = 0, end = 0;  // in the finding's file, when `file` is empty
  // Evidence in another file, already located there: its path and position.
  std::string file;
  Position at{};
  // Text shown instead of an excerpt at [begin, end): a decoded payload.
  std::string decoded;
};

struct Finding {
  RuleRef rule = 0;
  Severity severity = Severity::Info;
  std::string message;
  std::size_t file = 0;            // index into the files handed to the writer
  std::size_t begin = 0, end = 0;  // byte range in that file
  // The snippet shown; empty: a one-line excerpt of the file at the range.
  std::string snippet;
  std::vector<Evidence> evidence;
};

// A file an analysis looked at: its path as reported, its bytes, and what
// happened to it ("scanned", "binary", "too-large", "linted", "listed").
struct FileEntry {
  std::string_view path;
  std::string_view data;
  std::string_view status;
};

// The findings JSON document of `files` and `findings`.
std::string write_findings(const std::vector<FileEntry>& files, std::vector<Finding> findings);

// Lines and columns (1-based; columns in code points) of the given offsets,
// sorted ascending, by one sweep over the text.
std::vector<Position> positions(std::string_view text, const std::vector<std::size_t>& offsets_sorted);

// A one-line excerpt of `text` around [begin, end): at most about 160
// bytes, cut at UTF-8 boundaries, invalid bytes replaced, trimmed.
std::string excerpt(std::string_view text, std::size_t begin, std::size_t end);

// `text` with every byte that does not begin valid UTF-8 replaced by U+FFFD:
// messages and decoded payloads carry bytes of the input, which need not be
// UTF-8, and the findings JSON always is.
std::string valid_text(std::string_view text);

// Decodes one code point at s[i]; returns its length (1 for an invalid byte,
// with cp set to U+FFFD).
std::size_t decode_utf8(std::string_view s, std::size_t i, std::uint32_t& cp);

}  // namespace vyr_analysis
