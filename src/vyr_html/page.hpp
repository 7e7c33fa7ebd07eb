// A parsed HTML page for the importer, and the few questions it asks of
// nodes. The page is parsed by Gumbo (max_errors 0, so no parse error keeps
// a copy of the open-element stack) into an arena that is freed whole: the
// parser's own tree freeing recurses once per level and would overflow the
// stack on deep trees. The text first goes through the tree guard. Internal
// to the importer: parser types never leave vyr_html.
#pragma once

#include <gumbo.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "vyr_core/limits.hpp"
#include "vyr_html/tree_guard.hpp"

namespace vyr_html::detail {

// Bump allocator in chunks with power-of-two free lists, so the parser's
// many short-lived buffers are reused; everything goes at once when the
// arena is destroyed. Allocation failure never returns null to the parser:
// the page turns it into std::bad_alloc outside the parser's frames.
class Arena {
 public:
  Arena() = default;
  Arena(const Arena&) = delete;
  Arena& operator=(const Arena&) = delete;
  ~Arena();

  void* allocate(std::size_t size);  // null when the system is out of memory
  void deallocate(void* p);

 private:
  struct Chunk;
  static constexpr int kClasses = 48;
  Chunk* chunks_ = nullptr;
  char* cursor_ = nullptr;
  char* limit_ = nullptr;
  void* free_[kClasses] = {};
};

class Page {
 public:
  // Throws std::bad_alloc when memory runs out while parsing.
  explicit Page(std::string_view source);
  Page(const Page&) = delete;
  Page& operator=(const Page&) = delete;

  const GumboNode* document() const { return output_->document; }
  // The root element (html), or null for a tree without one.
  const GumboNode* root() const { return output_->root; }

 private:
  std::string guarded_;  // the text the parser saw, when the guard cut something
  Arena arena_;
  GumboOutput* output_ = nullptr;
};

// ---------------------------------------------------------------- nodes

inline bool is_element(const GumboNode* n) { return n->type == GUMBO_NODE_ELEMENT || n->type == GUMBO_NODE_TEMPLATE; }
// Text, white space and CDATA nodes are all text to the importer.
inline bool is_text(const GumboNode* n) {
  return n->type == GUMBO_NODE_TEXT || n->type == GUMBO_NODE_WHITESPACE || n->type == GUMBO_NODE_CDATA;
}
inline std::string_view text_of(const GumboNode* n) { return n->v.text.text; }

// Tag of an element; GUMBO_TAG_UNKNOWN for names the parser does not know,
// which are never names the importer looks for.
inline GumboTag tag_of(const GumboNode* n) { return n->v.element.tag; }
inline bool is_tag(const GumboNode* n, GumboTag t) { return is_element(n) && tag_of(n) == t; }

inline const GumboVector& children_of(const GumboNode* n) {
  return n->type == GUMBO_NODE_DOCUMENT ? n->v.document.children : n->v.element.children;
}
inline const GumboNode* child_at(const GumboVector& v, std::size_t i) {
  return static_cast<const GumboNode*>(v.data[i]);
}

// script, style and template are never content: not as blocks, not as
// inlines and not in the text of code and pre. Nor are iframe, noembed and
// noframes: the parser hands their content over as raw markup, which a
// browser shows in their place only when it lacks frames or plugins.
inline bool never_content(const GumboNode* n) {
  if (n->type == GUMBO_NODE_TEMPLATE) return true;
  if (n->type != GUMBO_NODE_ELEMENT) return false;
  switch (tag_of(n)) {
    case GUMBO_TAG_SCRIPT:
    case GUMBO_TAG_STYLE:
    case GUMBO_TAG_TEMPLATE:
    case GUMBO_TAG_IFRAME:
    case GUMBO_TAG_NOEMBED:
    case GUMBO_TAG_NOFRAMES:
      return true;
    default:
      return false;
  }
}

// The value of the attribute named `name` (lower case), or null.
const char* attribute(const GumboNode* element, std::string_view name);

// The class tokens in the order written (split on ASCII white space).
std::vector<std::string_view> class_tokens(const GumboNode* element);
bool has_class(const GumboNode* element, std::string_view cls);

// All descendant text in document order, without the text of elements that
// are never content. Walks without recursion.
std::string text_content(const GumboNode* element);

// Whether the edge of an element that is not phrasing content stands before
// the first text of an element's content, or after its last: text beside
// the element is then a word of its own.
struct ContentEdges {
  bool leading = false;
  bool trailing = false;
};
std::string text_content(const GumboNode* element, ContentEdges& edges);

// Elements HTML renders inline, which at block level gather into paragraphs.
bool is_inline_tag(GumboTag t);

// Whether the element sits inside a line of text, so that text on either
// side of its edges can form one word: HTML's phrasing content, and names
// HTML does not define (custom elements render inline), but dialog and
// search, which this parser does not know. Inside SVG and MathML only tspan,
// textPath and a run within a line.
bool is_phrasing(const GumboNode* element);

// How a block walk takes a child: into the running inline content (text
// and inline elements), passed over without ending that run (comments and
// what is never content), or as a block of its own.
enum class ChildRole { Inline, Skip, Block };
inline ChildRole child_role(const GumboNode* c) {
  if (is_text(c)) return ChildRole::Inline;
  if (!is_element(c) || never_content(c)) return ChildRole::Skip;
  return is_inline_tag(tag_of(c)) ? ChildRole::Inline : ChildRole::Block;
}

}  // namespace vyr_html::detail
