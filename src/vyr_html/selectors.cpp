// Compiling and running the selector texts. A compiled selector is a tag
// (or any tag) and at most one attribute that must equal a value. Type
// selectors match the element's local name; attribute names match as the
// parser lower-cased them; values match exactly, as they do for these
// attributes in HTML documents. The compiled table is built by a
// thread-safe one-time initialisation and only read afterwards.
#include "vyr_html/selectors.hpp"

#include <array>
#include <string>
#include <vector>

#include "vyr_html/page.hpp"

namespace vyr_html::detail {

namespace {

constexpr std::array<std::string_view, kSelectorCount> kTexts = {
    "title",   "meta[name=description]",
    "body",    "article",
    "main",    "[role=\"main\"]",
    "caption", "thead",
    "tr",      "th",
    "td",      "tbody",
    "img",     "figcaption",
    "source",  "p",
    "code",
};

struct Compiled {
  GumboTag tag = GUMBO_TAG_LAST;  // GUMBO_TAG_LAST: any element
  std::string attr;               // empty: no attribute test
  std::string value;
};

// The grammar of the texts above: [type] ["[" name "=" (ident | '"' text '"') "]"].
Compiled compile(std::string_view text) {
  Compiled c;
  std::size_t i = 0;
  while (i < text.size() && text[i] != '[') ++i;
  if (i > 0) c.tag = gumbo_tagn_enum(text.data(), static_cast<unsigned>(i));
  if (i < text.size()) {
    std::size_t eq = text.find('=', i);
    std::size_t close = text.rfind(']');
    c.attr = std::string(text.substr(i + 1, eq - i - 1));
    std::string_view v = text.substr(eq + 1, close - eq - 1);
    if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
    c.value = std::string(v);
  }
  return c;
}

const std::array<Compiled, kSelectorCount>& compiled() {
  static const std::array<Compiled, kSelectorCount> table = [] {
    std::array<Compiled, kSelectorCount> t;
    for (std::size_t i = 0; i < kSelectorCount; ++i) t[i] = compile(kTexts[i]);
    return t;
  }();
  return table;
}

bool match_compiled(const GumboNode* n, const Compiled& c) {
  if (n->type != GUMBO_NODE_ELEMENT && n->type != GUMBO_NODE_TEMPLATE) return false;
  if (c.tag != GUMBO_TAG_LAST && tag_of(n) != c.tag) return false;
  if (c.attr.empty()) return true;
  const char* v = attribute(n, c.attr);
  return v && c.value == v;
}

// Walks the descendants of `scope` in document order, calling `f` for each
// element; `f` returns false to stop. Template contents are not walked.
template <class F>
void walk(const GumboNode* scope, std::size_t max_tables, F&& f) {
  // f(node, tables between scope and node)
  struct Frame {
    const GumboNode* node;
    unsigned next;
    std::size_t tables;
  };
  std::vector<Frame> stack;
  stack.push_back(Frame{scope, 0, 0});
  while (!stack.empty()) {
    Frame& fr = stack.back();
    const GumboVector& kids = children_of(fr.node);
    if (fr.next >= kids.length) {
      stack.pop_back();
      continue;
    }
    const GumboNode* c = child_at(kids, fr.next++);
    if (c->type != GUMBO_NODE_ELEMENT) continue;  // templates too
    std::size_t tables = fr.tables;
    if (!f(c, tables)) return;
    if (tag_of(c) == GUMBO_TAG_TABLE) {
      if (tables >= max_tables) continue;
      ++tables;
    }
    stack.push_back(Frame{c, 0, tables});
  }
}

}  // namespace

std::string_view selector_text(Sel s) { return kTexts[static_cast<std::size_t>(s)]; }

bool matches(const GumboNode* element, Sel s) {
  return match_compiled(element, compiled()[static_cast<std::size_t>(s)]);
}

const GumboNode* select_first(const GumboNode* scope, Sel s) {
  const Compiled& c = compiled()[static_cast<std::size_t>(s)];
  const GumboNode* found = nullptr;
  walk(scope, static_cast<std::size_t>(-1), [&](const GumboNode* n, std::size_t) {
    if (!match_compiled(n, c)) return true;
    found = n;
    return false;
  });
  return found;
}

void select_all(const GumboNode* scope, Sel s, const std::function<void(const GumboNode*, std::size_t)>& visit,
                std::size_t max_table_nesting) {
  const Compiled& c = compiled()[static_cast<std::size_t>(s)];
  walk(scope, max_table_nesting, [&](const GumboNode* n, std::size_t tables) {
    if (match_compiled(n, c)) visit(n, tables);
    return true;
  });
}

}  // namespace vyr_html::detail
