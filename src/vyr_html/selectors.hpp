// The importer's CSS selector queries. The importer asks seventeen fixed
// selector texts, all of three shapes: a type ("td"), a type with an
// attribute equal to a value ("meta[name=description]") and an attribute
// alone ("[role=\"main\"]"). Each text is compiled once per process, on
// first use, into a small matcher; queries walk the descendants of a node in
// document order without recursion, skipping template contents as a
// browser's selector engine does.
#pragma once

#include <gumbo.h>

#include <cstddef>
#include <functional>
#include <string_view>

namespace vyr_html::detail {

enum class Sel : unsigned char {
  Title,
  MetaDescription,
  Body,
  Article,
  Main,
  RoleMain,
  Caption,
  Thead,
  Tr,
  Th,
  Td,
  Tbody,
  Img,
  Figcaption,
  Source,
  P,
  Code,
};
inline constexpr std::size_t kSelectorCount = 17;

// The selector text of `s`, as the importer writes it.
std::string_view selector_text(Sel s);

// Whether `element` matches `s`.
bool matches(const GumboNode* element, Sel s);

// The first descendant of `scope` (an element or the document) matching
// `s`, in document order, or null.
const GumboNode* select_first(const GumboNode* scope, Sel s);

// Calls `visit` with every descendant of `scope` matching `s`, in document
// order, and the number of table elements between `scope` and it. Tables
// nested more than `max_table_nesting` levels inside `scope` are not
// entered (the default enters all).
void select_all(const GumboNode* scope, Sel s, const std::function<void(const GumboNode*, std::size_t)>& visit,
                std::size_t max_table_nesting = static_cast<std::size_t>(-1));

}  // namespace vyr_html::detail
