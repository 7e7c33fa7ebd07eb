// The conversion functions of the HTML importer, shared by the pipeline
// (importer.cpp: the block walk, heading grouping, inlines), the element
// converters (elements.cpp) and chrome removal (readability.cpp). Every
// function that builds nested blocks takes `depth`, the number of blocks
// that will enclose what it returns; containers that would hold blocks at
// kMaxNestingDepth become one paragraph of their inlines instead. Inline
// wrappers past kMaxInlineDepth hand their children's inlines up in place.
#pragma once

#include <gumbo.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "vyr_core/limits.hpp"
#include "vyr_core/model.hpp"

namespace vyr_html::importer {

using vyr_core::Block;
using vyr_core::InlineRun;

// An h1 to h6 waiting to be grouped. A leaf heading opens no section (the
// grouping has reached the nesting cap): it becomes a section of its own.
struct RawHeading {
  std::uint8_t level = 1;
  InlineRun inlines;
  std::optional<std::string> id;
  bool leaf = false;
};
using RawBlock = std::variant<Block, RawHeading>;

// Whether a block at `depth` may hold child blocks.
inline bool can_nest(std::size_t depth) { return depth + 1 < vyr_core::kMaxNestingDepth; }

Block make_block(vyr_core::BlockKind kind);
vyr_core::Attrs id_attrs(const GumboNode* element);
// The value of the attribute `name`, or nothing.
std::optional<std::string> attr_opt(const GumboNode* element, std::string_view name);

// ---- pipeline (importer.cpp)
std::vector<RawBlock> collect_raw_elements(const GumboNode* element, bool own_classes, std::size_t depth);
// The walk over the body's children that drops chrome among them.
std::vector<RawBlock> collect_body_without_chrome(const GumboNode* body, bool own_classes);
vyr_core::Vector<vyr_core::Block> group_headings_into_sections(std::vector<RawBlock> raw);
vyr_core::Vector<vyr_core::Block> group_headings_from_refs(RawBlock* begin, RawBlock* end);
vyr_core::Vector<vyr_core::Block> parse_children(const GumboNode* element, bool own_classes, std::size_t depth);
// The same, passing over the nodes `skip_a` and `skip_b` (either may be null)
// wherever they stand in the walk.
vyr_core::Vector<vyr_core::Block> parse_children_except(const GumboNode* element, bool own_classes, std::size_t depth,
                                                        const GumboNode* skip_a, const GumboNode* skip_b);

// What keeps words apart where flattening to inlines crosses the edge of an
// element that is not phrasing content (a div in a link, paragraphs in a
// cell, the options of a select): a hard break, or one space where a break
// cannot stand (a heading is one line, so is a row of a table, and a link
// reads as one phrase).
enum class Gap : std::uint8_t { Break, Space };

// The state of one flattening, carried across the nodes that build one run.
// A separator is written only before text that starts with a character that
// is not white space, after text that ends with one, with an edge crossed
// between them: never two in a row, never inside a word.
struct InlineFlow {
  Gap gap = Gap::Break;
  bool word_end = false;  // the last text written ends in a character that is not white space
  bool edge = false;      // an edge was crossed since that text
  // The run whose first inline is a separator this flow wrote, so that the
  // wrapper around that run (a strong, a link, ...) can move it out in front
  // of itself; null when there is none.
  const InlineRun* lead = nullptr;
};

InlineRun parse_inlines(const GumboNode* element, bool own_classes, Gap gap = Gap::Break);
void parse_inline_node(const GumboNode* node, bool own_classes, InlineFlow& flow, InlineRun& out);
// Text met directly by a walk that builds a run of its own (list items).
void append_flow_text(std::string_view text, InlineFlow& flow, InlineRun& out);
// One paragraph of the element's inlines (the form of a container too deep
// to hold blocks), or nothing when there are none.
void append_as_paragraph(const GumboNode* element, bool own_classes, vyr_core::Vector<vyr_core::Block>& out);
// The run of inline nodes met between blocks as one paragraph, when it shows
// any text that is not white space, or an image; empties the run.
std::optional<Block> flush_inline_run(std::vector<const GumboNode*>& run, bool own_classes);

// ---- element converters (elements.cpp)
// What convert_element did with an element.
enum class Converted {
  Done,     // appended its blocks (none for an empty paragraph or an element without content)
  Heading,  // an h1 to h6: the caller makes it a section or groups it
  Wrapper,  // a wrapper (div, nav, main, ...): the caller converts its children in its place
};
// The one conversion of a block-level element, shared by the block walk and
// the converters of single elements; `depth` as for the blocks appended.
Converted convert_element(const GumboNode* element, bool own_classes, std::size_t depth,
                          vyr_core::Vector<vyr_core::Block>& out);
// An element on its own: a heading becomes a section without children, a
// wrapper the blocks of its children.
vyr_core::Vector<vyr_core::Block> parse_single_element(const GumboNode* element, bool own_classes, std::size_t depth);
Block parse_section(const GumboNode* element, bool own_classes, std::size_t depth);
std::optional<Block> try_parse_vyr_div(const GumboNode* element, const std::vector<std::string_view>& classes,
                                       std::size_t depth);
Block parse_vyr_callout(const GumboNode* element, const std::vector<std::string_view>& classes);
// `depth` is the depth of the List block that will hold the items.
vyr_core::Vector<vyr_core::ListItem> parse_list_items(const GumboNode* element, bool own_classes, std::size_t depth);
Block parse_table(const GumboNode* element, bool own_classes);
// A figure with an image: the Figure of the image `img` and the caption
// `caption` (may be null).
Block parse_figure(const GumboNode* element, const GumboNode* img, const GumboNode* caption, bool own_classes);
Block parse_audio(const GumboNode* element, bool own_classes);
Block parse_video(const GumboNode* element, bool own_classes);
Block parse_pre(const GumboNode* element);

}  // namespace vyr_html::importer

namespace vyr_html::readability {

// Where the main content is: an element to import whole, the body (import
// its children, dropping chrome among them), or the root element.
struct ContentRoot {
  enum class Kind { Element, Body, Root } kind;
  const GumboNode* element = nullptr;  // for Kind::Element
};
ContentRoot find_content_root(const GumboNode* document);
bool is_chrome_element(const GumboNode* element);

}  // namespace vyr_html::readability
