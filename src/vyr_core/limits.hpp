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
// the JSON IR written for them reads back whatever their depth (see
// kJsonMaxDepth).
inline constexpr std::size_t kMaxNestingDepth = 64;

// Deepest inline nesting the inline parser builds. Only a degenerate run of
// asterisks ("*" a million times) nests this deep; past the cap the inner
// text is kept as one literal Text.
inline constexpr std::size_t kMaxInlineDepth = 64;

// Nesting of arrays and objects the JSON IR reader accepts; one more level is
// "recursion limit exceeded". It is what the deepest tree a producer builds
// takes when written, so that `render` reads whatever a producer wrote:
// the document and its block list; five levels per list nested in a list
// item (block, kind, items, item, children), the deepest container; a block
// in the innermost one and its table cell (block, kind, rows, row, cell);
// two levels per inline nested in an inline (inline, content), and the
// innermost inline.
inline constexpr std::size_t kJsonMaxDepth = 2 + 5 * kMaxNestingDepth + 5 + 2 * kMaxInlineDepth + 1;

// Element nesting the HTML importer hands to the HTML5 parser. Its tree
// building scans the open-element stack for most tags, so a page of 100,000
// nested elements costs it minutes; no real page nests this deep, and
// browsers flatten past the same depth. Start tags beyond it are left out
// (with their end tags); their content stays in the element reached.
inline constexpr std::size_t kMaxHtmlTreeDepth = 512;

// Formatting elements (b, i, font, ...) left open that the HTML importer
// hands to the parser. The parser re-creates every open one after each
// paragraph break ("<p><b id=1>...<b id=999><p>x<p>x..."), cloning
// thousands of nodes per byte of input; further ones are left out.
inline constexpr std::size_t kMaxHtmlOpenFormatting = 8;

// Attributes per HTML tag handed to the parser, which checks each new one
// against all before it ("<p a1 a2 ... a50000>" takes seconds). Also the
// total merged into the root and body elements from repeated tags.
inline constexpr std::size_t kMaxHtmlAttributes = 256;

// Attributes of open formatting elements the HTML importer lets the parser
// re-create after each paragraph break: with kMaxHtmlOpenFormatting this
// bounds the nodes cloned per break ("<b a1 ... a200>" eight times, then
// thousands of "<p>x"). Formatting tags past the budget are left out.
inline constexpr std::size_t kMaxHtmlFormattingWeight = 4 * kMaxHtmlOpenFormatting;

// Known elements nested inside a raw-text element (script, style, textarea,
// ...) past which the HTML importer's pre-pass reads its content as markup
// instead of skipping it: in the parser modes that ignore the raw-text start
// tag, such content is markup that nests deeply, and the depth cap must see
// it.
inline constexpr std::size_t kMaxRawTextNesting = 32;

// Tables nested inside the table being imported whose rows and cells are
// still collected: every enclosing table collects them again, so 500 nested
// tables would copy the innermost content 500 times.
inline constexpr std::size_t kMaxHtmlTableNesting = 4;

// Columns of a Markdown pipe table. Every row is padded to the delimiter
// row's width, so a delimiter row of K columns over M one-cell rows yields
// K*M cells from a few hundred kilobytes; cells past this column are dropped.
inline constexpr std::size_t kMaxTableColumns = 128;

// Work md4c 0.4.8 may spend finding the lines of bracket pairs. For every
// "[...]" it resolves it walks the block's lines from the first, so one
// paragraph of L lines with a link on each costs about L*L/2 steps ("[x]\n"
// repeated over 1 MB: some 10^11 instructions). The Markdown importer
// estimates this work over each run of non-blank lines (line index times the
// "]" on the line); when the whole text would cost more than
// kMaxMarkdownLinkScan, runs are broken by a blank line before the line that
// would take a run past kMaxMarkdownRunScan. Documents below the first
// figure (every real one) are parsed as they are.
inline constexpr std::size_t kMaxMarkdownLinkScan = std::size_t{1} << 26;
inline constexpr std::size_t kMaxMarkdownRunScan = std::size_t{1} << 20;

// Bytes of text the HTML and Markdown importers hand to their parsers, which
// take lengths as 32-bit unsigned numbers: a longer input (over 4 GiB) is
// imported up to this length rather than having its length wrap around.
inline constexpr std::size_t kMaxImportBytes = 0xFFFFFFF0u;

// Values of the JSON IR reader's first pass: it indexes them with 32-bit
// numbers. A text of more values than this is refused as out of memory; at
// two bytes a value at least that is an 8 GiB text.
inline constexpr std::size_t kMaxJsonValues = 0xFFFFFFFFu;

// Decodings the skill scan follows into an encoded payload (base64 of hex of
// escapes ...) before it reports the nesting itself. Each decoding shrinks
// the text, so the work over all levels stays within a small multiple of the
// input; the cap bounds the recursion.
inline constexpr std::size_t kMaxSkillDecodeDepth = 4;
// Patterns in a skill bundle's ignore file, and bytes per pattern. Each
// path is matched against every pattern with wildcards, so the work per path
// byte grows with both ("*a*a*a*...b" against "aaaa...": length times
// length per component); no real ignore file comes near either figure, and
// a longer one is refused rather than cut, since dropping a pattern would
// change the fingerprint.
inline constexpr std::size_t kMaxIgnorePatterns = 256;
inline constexpr std::size_t kMaxIgnorePatternBytes = 255;

}  // namespace vyr_core
