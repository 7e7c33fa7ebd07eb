// Every hard limit of the toolkit, in one place, each with the input it guards
// against. Producers (the parser, the importers, the JSON IR reader) honour
// these so that no document, however hostile, recurses deep enough to
// overflow the native stack in a producer, a writer, an analysis or the
// destructor of the tree.
#pragma once

#include <cstddef>

namespace vyr_core {

// Deepest block nesting any producer builds: quotes in quotes, list items in
// list items, sections, skill containers in skill containers ("> " repeated a
// million times, "@skill" a million times without closers). Content below the
// cap is kept as text in the innermost block reached; nothing is dropped.
//
// Why 64 and not more: pretty JSON IR indents every line by its depth, so a
// hostile source that opens containers once and then fills them with tiny
// nodes ("@skill" 64 times, then a megabyte of "[") writes about 1.6 KB of
// JSON per input byte at this depth; four times the cap would be four times
// that. Hand-written documents and real pages stay far below 64 levels, and
// the JSON IR reader's own limit (127 levels of arrays and objects) already
// stops at about 40 block levels.
inline constexpr std::size_t kMaxNestingDepth = 64;

// Deepest inline nesting the inline parser builds. Only a degenerate run of
// asterisks ("*" a million times) nests this deep; past the cap the inner
// text is kept as one literal Text.
inline constexpr std::size_t kMaxInlineDepth = 64;

// Nesting of arrays and objects the JSON IR reader accepts; one more level is
// "recursion limit exceeded". This is part of the reader's contract.
inline constexpr std::size_t kJsonMaxDepth = 127;

}  // namespace vyr_core
