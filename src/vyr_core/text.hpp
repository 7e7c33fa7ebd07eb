// Flattening an inline run to one string. One walker serves every
// flattening in the toolkit; what differs between them (the visible words,
// inline Markdown, the words lint reads, the text a skill hash covers, ...)
// is a policy: a table that says, for each kind of inline, what to write
// around and between its fields. Text is copied byte for byte, but where a
// policy names a field writer (Markdown escapes what would read back as
// markup); nothing is trimmed or collapsed.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include "vyr_core/model.hpp"

namespace vyr_core {

// What one kind of inline writes: `before`, its first field, `between`, its
// second field, `after`. The first field is the text of a Text, the code of
// an InlineCode, the alt of an Image, the target of a Reference, or the
// walked content of an Emphasis, Strong, Link (its text) or Footnote; the
// second is the url of a Link, the src of an Image or the target of a
// Reference again. A field is written only when its flag is set.
// Where set, `write_first` writes the first field (a text, not a run) in
// place of a plain copy: for escaping.
using FieldWriter = void (*)(std::string& out, std::string_view field);

struct InlineShape {
  std::string_view before;
  bool first = false;
  std::string_view between;
  bool second = false;
  std::string_view after;
  FieldWriter write_first = nullptr;
};

// Text as Markdown: a backslash goes before each character exactly where a
// reader would otherwise take it for markup, so that literal text reads
// back as the same text: "*" and "_" that can open or close emphasis, every
// backtick and bracket, a "<" that starts raw HTML or an autolink, an "&"
// that starts a character reference, a backslash before punctuation or a
// line end, and at the start of a line (when `out` is empty or ends with a
// line feed, and after each line feed of the text) a heading, list, quote,
// fence, thematic break or heading-underline marker, and the pipes of a
// line that would be a table's delimiter row.
void append_markdown_text(std::string& out, std::string_view text);
// Inline code as Markdown: fenced by one backtick more than its longest run
// of backticks, and padded with a space on each side where it starts or ends
// with a backtick, or starts and ends with a space (a reader strips one
// space from each side of such code).
void append_markdown_code(std::string& out, std::string_view code);

// One InlineShape per inline kind, in variant order.
using FlattenPolicy = std::array<InlineShape, kInlineVariantCount>;

// Builds a policy; every kind must be named, so a new inline kind fails to
// compile until each policy says what it writes.
consteval FlattenPolicy flatten_policy(InlineShape text, InlineShape emphasis, InlineShape strong,
                                       InlineShape inline_code, InlineShape link, InlineShape image,
                                       InlineShape reference, InlineShape footnote, InlineShape soft_break,
                                       InlineShape hard_break) {
  static_assert(kInlineVariantCount == 10, "flatten_policy takes one shape per inline kind");
  return {text, emphasis, strong, inline_code, link, image, reference, footnote, soft_break, hard_break};
}

// Shapes the policies are made of.
namespace shape {
inline constexpr InlineShape kNothing{"", false, "", false, ""};
inline constexpr InlineShape kField{"", true, "", false, ""};
inline constexpr InlineShape kBothFields{"", true, "", true, ""};
constexpr InlineShape write(std::string_view s) { return {s, false, "", false, ""}; }
constexpr InlineShape through(FieldWriter w) { return {"", true, "", false, "", w}; }
constexpr InlineShape wrap(std::string_view before, std::string_view after) { return {before, true, "", false, after}; }
constexpr InlineShape pair(std::string_view before, std::string_view between, std::string_view after) {
  return {before, true, between, true, after};
}
}  // namespace shape

// The visible words: code and alt text kept, link addresses, references and
// footnotes left out, breaks as one space.
inline constexpr FlattenPolicy kPlainText =
    flatten_policy(shape::kField, shape::kField, shape::kField, shape::kField, shape::kField, shape::kField,
                   shape::kNothing, shape::kNothing, shape::write(" "), shape::write(" "));

// Inline Markdown syntax. An image's alt text is text, escaped as text is.
inline constexpr InlineShape kMarkdownImage{"![", true, "](", true, ")", append_markdown_text};
inline constexpr FlattenPolicy kMarkdownText =
    flatten_policy(shape::through(append_markdown_text), shape::wrap("*", "*"), shape::wrap("**", "**"),
                   shape::through(append_markdown_code), shape::pair("[", "](", ")"), kMarkdownImage,
                   shape::pair("[", "](#", ")"), shape::wrap("[^", "]"), shape::write("\n"), shape::write("  \n"));

// Appends the run as `policy` writes it. With a `limit`, stops before the
// first inline reached once `out` holds at least `limit` bytes and returns
// false; returns true when the whole run was written.
bool append_flattened(std::string& out, const InlineRun& run, const FlattenPolicy& policy,
                      std::size_t limit = SIZE_MAX);
// One inline the same way (the limit applies inside its content).
bool append_flattened(std::string& out, const Inline& in, const FlattenPolicy& policy, std::size_t limit = SIZE_MAX);

inline std::string flattened(const InlineRun& run, const FlattenPolicy& policy) {
  std::string out;
  append_flattened(out, run, policy);
  return out;
}

enum class TextMode { Plain, Markdown };

std::string inlines_to_text(const InlineRun& inlines, TextMode mode);
// Appends to `out` instead of returning a new string.
void append_inlines_text(std::string& out, const InlineRun& inlines, TextMode mode);

}  // namespace vyr_core
