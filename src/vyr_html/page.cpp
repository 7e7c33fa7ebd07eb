// Parsing into the arena, and the node questions. The arena hands the
// parser 16-byte-aligned blocks with a 16-byte header naming their size
// class; freed blocks go onto that class's list. If the system runs out of
// memory the allocator jumps back to the page (the parser's frames are C
// and own nothing outside the arena), which then throws std::bad_alloc.
#include "vyr_html/page.hpp"

#include <algorithm>
#include <csetjmp>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "vyr_core/unicode.hpp"

namespace vyr_html::detail {

struct Arena::Chunk {
  Chunk* next;
  std::size_t size;
};

namespace {

constexpr std::size_t kHeader = 16;
constexpr std::size_t kMinChunk = 64 * 1024;

int size_class(std::size_t n) {
  int c = 5;  // 32 bytes, header included
  while ((std::size_t{1} << c) < n + kHeader) ++c;
  return c;
}

struct ParseCall {
  Arena* arena;
  std::jmp_buf escape;
};

void* arena_allocate(void* userdata, std::size_t size) {
  auto* call = static_cast<ParseCall*>(userdata);
  void* p = call->arena->allocate(size);
  if (!p) std::longjmp(call->escape, 1);
  return p;
}

void arena_deallocate(void* userdata, void* p) { static_cast<ParseCall*>(userdata)->arena->deallocate(p); }

// Kept apart from the C++ code around it: nothing here has a destructor, so
// the jump back from the allocator skips no cleanup.
GumboOutput* parse_in_arena(ParseCall* call, const char* data, std::size_t size) {
  GumboOptions options = kGumboDefaultOptions;
  options.allocator = arena_allocate;
  options.deallocator = arena_deallocate;
  options.userdata = call;
  options.max_errors = 0;
  if (setjmp(call->escape) != 0) return nullptr;
  return gumbo_parse_with_options(&options, data, size);
}

bool ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i] >= 'A' && a[i] <= 'Z' ? static_cast<char>(a[i] + 32) : a[i];
    if (x != b[i]) return false;
  }
  return true;
}

// The element's name as written (for names the parser has no tag for) or
// as the parser knows it.
std::string_view element_name(const GumboNode* el) {
  if (tag_of(el) != GUMBO_TAG_UNKNOWN) return gumbo_normalized_tagname(tag_of(el));
  GumboStringPiece piece = el->v.element.original_tag;
  if (!piece.data || piece.length == 0) return {};
  gumbo_tag_from_original_text(&piece);
  return {piece.data, piece.length};
}
// The parser's strings are meant to be UTF-8, but its decoding of some
// character references is not; every string the importer reads from the
// tree is made well-formed here, each bad byte becoming U+FFFD, once.
class Utf8Repair {
 public:
  explicit Utf8Repair(Arena& arena) : arena_(arena) {}

  void fix(const char*& text) {
    if (!text) return;
    std::string_view s = vyr_core::unicode::well_formed_utf8(text, out_);
    if (s.data() == text) return;
    std::string_view out = out_;
    auto* copy = static_cast<char*>(arena_.allocate(out.size() + 1));
    if (!copy) throw std::bad_alloc();
    std::memcpy(copy, out.data(), out.size());
    copy[out.size()] = '\0';
    text = copy;
  }

  void fix_tree(GumboNode* document) {
    fix(document->v.document.name);
    fix(document->v.document.public_identifier);
    fix(document->v.document.system_identifier);
    std::vector<GumboNode*> stack{document};
    while (!stack.empty()) {
      GumboNode* n = stack.back();
      stack.pop_back();
      if (n->type == GUMBO_NODE_DOCUMENT || is_element(n)) {
        if (n->type != GUMBO_NODE_DOCUMENT) {
          GumboVector& attrs = n->v.element.attributes;
          for (unsigned i = 0; i < attrs.length; ++i) {
            auto* a = static_cast<GumboAttribute*>(attrs.data[i]);
            fix(a->name);
            fix(a->value);
          }
        }
        const GumboVector& kids = n->type == GUMBO_NODE_DOCUMENT ? n->v.document.children : n->v.element.children;
        for (unsigned i = 0; i < kids.length; ++i) stack.push_back(static_cast<GumboNode*>(kids.data[i]));
      } else {
        fix(n->v.text.text);  // text, white space, CDATA and comments
      }
    }
  }

 private:
  Arena& arena_;
  std::string out_;
};

}  // namespace

Arena::~Arena() {
  while (chunks_) {
    Chunk* next = chunks_->next;
    std::free(chunks_);
    chunks_ = next;
  }
}

void* Arena::allocate(std::size_t size) {
  if (size > (std::size_t{1} << (kClasses - 2))) return nullptr;
  int c = size_class(size);
  std::size_t block = std::size_t{1} << c;
  char* p;
  if (free_[c]) {
    p = static_cast<char*>(free_[c]);
    std::memcpy(&free_[c], p + kHeader, sizeof(void*));
  } else {
    if (static_cast<std::size_t>(limit_ - cursor_) < block) {
      std::size_t want = block + sizeof(Chunk) + kHeader > kMinChunk ? block + sizeof(Chunk) + kHeader : kMinChunk;
      auto* chunk = static_cast<Chunk*>(std::malloc(want));
      if (!chunk) return nullptr;
      chunk->next = chunks_;
      chunk->size = want;
      chunks_ = chunk;
      // Blocks start on a 16-byte boundary after the chunk record.
      auto start = reinterpret_cast<std::uintptr_t>(chunk + 1);
      start = (start + 15) & ~std::uintptr_t{15};
      cursor_ = reinterpret_cast<char*>(start);
      limit_ = reinterpret_cast<char*>(chunk) + want;
      if (static_cast<std::size_t>(limit_ - cursor_) < block) return nullptr;
    }
    p = cursor_;
    cursor_ += block;
  }
  std::int32_t cls = c;
  std::memcpy(p, &cls, sizeof cls);
  return p + kHeader;
}

void Arena::deallocate(void* ptr) {
  if (!ptr) return;
  char* p = static_cast<char*>(ptr) - kHeader;
  std::int32_t c;
  std::memcpy(&c, p, sizeof c);
  std::memcpy(p + kHeader, &free_[c], sizeof(void*));
  free_[c] = p;
}

Page::Page(std::string_view source) {
  std::string_view text = guard_tree(source, guarded_);
  std::size_t size = std::min(text.size(), vyr_core::kMaxImportBytes);
  ParseCall call{&arena_, {}};
  output_ = parse_in_arena(&call, text.data(), size);
  if (!output_) throw std::bad_alloc();
  Utf8Repair(arena_).fix_tree(output_->document);
}

const char* attribute(const GumboNode* element, std::string_view name) {
  const GumboVector& attrs = element->v.element.attributes;
  for (unsigned i = 0; i < attrs.length; ++i) {
    const auto* a = static_cast<const GumboAttribute*>(attrs.data[i]);
    if (name == a->name) return a->value;
  }
  return nullptr;
}

std::vector<std::string_view> class_tokens(const GumboNode* element) {
  std::vector<std::string_view> out;
  const char* v = attribute(element, "class");
  if (!v) return out;
  std::string_view s(v);
  std::size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && ascii_space(s[i])) ++i;
    std::size_t b = i;
    while (i < s.size() && !ascii_space(s[i])) ++i;
    if (i > b) out.push_back(s.substr(b, i - b));
  }
  return out;
}

bool has_class(const GumboNode* element, std::string_view cls) {
  const char* v = attribute(element, "class");
  if (!v) return false;
  std::string_view s(v);
  std::size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && ascii_space(s[i])) ++i;
    std::size_t b = i;
    while (i < s.size() && !ascii_space(s[i])) ++i;
    if (s.substr(b, i - b) == cls && i > b) return true;
  }
  return false;
}

std::string text_content(const GumboNode* element) {
  ContentEdges edges;
  return text_content(element, edges);
}

std::string text_content(const GumboNode* element, ContentEdges& edges) {
  std::string out;
  struct Frame {
    const GumboNode* node;
    unsigned next;
    bool edge;
  };
  // A br is a line feed, and so is the edge of an element that is not
  // phrasing content (the lines of a listing written as divs) where the
  // text on both sides would otherwise run together.
  bool edge = false;
  std::vector<Frame> stack;
  stack.push_back(Frame{element, 0, false});
  while (!stack.empty()) {
    Frame& f = stack.back();
    const GumboVector& kids = children_of(f.node);
    if (f.next >= kids.length) {
      if (f.edge) edge = true;
      stack.pop_back();
      continue;
    }
    const GumboNode* c = child_at(kids, f.next++);
    if (is_text(c)) {
      std::string_view t = text_of(c);
      if (t.empty()) continue;
      if (out.empty()) edges.leading = edge;
      if (edge && !out.empty() && !ascii_space(out.back()) && !ascii_space(t.front())) out += '\n';
      edge = false;
      out += t;
    } else if (is_element(c) && !never_content(c)) {
      if (tag_of(c) == GUMBO_TAG_BR) {
        out += '\n';
        edge = false;
        continue;
      }
      bool e = !is_phrasing(c);
      if (e) edge = true;
      stack.push_back(Frame{c, 0, e});
    }
  }
  edges.trailing = edge;
  return out;
}

bool is_inline_tag(GumboTag t) {
  switch (t) {
    case GUMBO_TAG_A:
    case GUMBO_TAG_ABBR:
    case GUMBO_TAG_B:
    case GUMBO_TAG_BDI:
    case GUMBO_TAG_BDO:
    case GUMBO_TAG_BR:
    case GUMBO_TAG_CITE:
    case GUMBO_TAG_CODE:
    case GUMBO_TAG_DATA:
    case GUMBO_TAG_DEL:
    case GUMBO_TAG_DFN:
    case GUMBO_TAG_EM:
    case GUMBO_TAG_I:
    case GUMBO_TAG_IMG:
    case GUMBO_TAG_INS:
    case GUMBO_TAG_KBD:
    case GUMBO_TAG_MARK:
    case GUMBO_TAG_Q:
    case GUMBO_TAG_S:
    case GUMBO_TAG_SAMP:
    case GUMBO_TAG_SMALL:
    case GUMBO_TAG_SPAN:
    case GUMBO_TAG_STRONG:
    case GUMBO_TAG_SUB:
    case GUMBO_TAG_SUP:
    case GUMBO_TAG_TIME:
    case GUMBO_TAG_U:
    case GUMBO_TAG_VAR:
    case GUMBO_TAG_WBR:
      return true;
    default:
      return false;
  }
}

bool is_phrasing(const GumboNode* el) {
  if (el->v.element.tag_namespace != GUMBO_NAMESPACE_HTML) {
    std::string_view name = element_name(el);
    return iequals(name, "tspan") || iequals(name, "textpath") || iequals(name, "a");
  }
  GumboTag t = tag_of(el);
  if (is_inline_tag(t)) return true;
  switch (t) {
    case GUMBO_TAG_ACRONYM:
    case GUMBO_TAG_AREA:
    case GUMBO_TAG_AUDIO:
    case GUMBO_TAG_BASEFONT:
    case GUMBO_TAG_BIG:
    case GUMBO_TAG_BLINK:
    case GUMBO_TAG_BUTTON:
    case GUMBO_TAG_CANVAS:
    case GUMBO_TAG_DATALIST:
    case GUMBO_TAG_EMBED:
    case GUMBO_TAG_FONT:
    case GUMBO_TAG_IFRAME:
    case GUMBO_TAG_IMAGE:
    case GUMBO_TAG_INPUT:
    case GUMBO_TAG_KEYGEN:
    case GUMBO_TAG_LABEL:
    case GUMBO_TAG_LINK:
    case GUMBO_TAG_MAP:
    case GUMBO_TAG_META:
    case GUMBO_TAG_METER:
    case GUMBO_TAG_NOBR:
    case GUMBO_TAG_NOSCRIPT:
    case GUMBO_TAG_OBJECT:
    case GUMBO_TAG_OUTPUT:
    case GUMBO_TAG_PARAM:
    case GUMBO_TAG_PROGRESS:
    case GUMBO_TAG_RB:
    case GUMBO_TAG_RP:
    case GUMBO_TAG_RT:
    case GUMBO_TAG_RTC:
    case GUMBO_TAG_RUBY:
    case GUMBO_TAG_SCRIPT:
    case GUMBO_TAG_SELECT:
    case GUMBO_TAG_SOURCE:
    case GUMBO_TAG_SPACER:
    case GUMBO_TAG_STRIKE:
    case GUMBO_TAG_STYLE:
    case GUMBO_TAG_TEMPLATE:
    case GUMBO_TAG_TEXTAREA:
    case GUMBO_TAG_TRACK:
    case GUMBO_TAG_TT:
    case GUMBO_TAG_VIDEO:
      return true;
    default:
      break;
  }
  // Names that only some versions of the parser have a tag for.
  std::string_view name = element_name(el);
  if (iequals(name, "picture") || iequals(name, "slot")) return true;
  if (iequals(name, "dialog") || iequals(name, "search")) return false;
  return t == GUMBO_TAG_UNKNOWN;
}

}  // namespace vyr_html::detail
