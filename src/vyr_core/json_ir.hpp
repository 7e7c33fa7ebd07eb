// JSON IR: the one JSON form of the document model. The writer is exact to
// the byte; the reader is typed, skips unknown keys, accepts a missing or null
// optional field as absent and reports the first problem as
// "<message> at line L column C".
#pragma once

#include <string>
#include <string_view>

#include "vyr_core/model.hpp"
#include "vyr_core/result.hpp"

namespace vyr_core {

// Pretty JSON IR runs to several times the text it was made from (about 7x a
// VYR or Markdown source, 5x an HTML page): callers reserve this many bytes
// of output per input byte, and read a source size back from a JSON IR size
// by dividing by it.
inline constexpr std::size_t kJsonIrBytesPerSourceByte = 8;

std::string write_document_json(const Document& doc);
// The same, with room reserved for `expected_size` bytes up front. Only
// address space is reserved: pages count as memory once written, so a
// generous guess costs nothing, while growing a large text by doubling would
// copy it and touch every page of each larger copy.
std::string write_document_json(const Document& doc, std::size_t expected_size);
// A single block, as import_skill_md returns it.
std::string write_block_json(const Block& block);

// Reads a Document. Errors: "missing field `x`", "duplicate field `x`",
// "unknown variant `x`, expected one of `A`, `B`", "invalid type: ...,
// expected ...", "invalid value: ..., expected ...", "recursion limit
// exceeded" (more than kJsonMaxDepth nested arrays and objects), "trailing characters"
// and the syntax messages ("EOF while parsing a value", "expected `,` or `}`",
// "key must be a string", "trailing comma", ...), each followed by
// " at line L column C".
Result<Document, std::string> read_document_json(std::string_view text);

}  // namespace vyr_core
