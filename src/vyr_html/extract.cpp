// Finding the main content. The page's elements are flattened once into a
// vector in document order (parents before children), and every question
// below is a pass over that vector:
//
// 1. Elements that are never the story are marked out: hidden elements,
//    form controls, navigation, asides, footers, site headers, and elements
//    whose class or id names boilerplate (menus, share bars, related links,
//    cookie banners, comment threads) unless they also name content.
// 2. Text statistics are summed bottom-up: visible characters, characters
//    inside links, commas, and counts of paragraphs, images, list items and
//    form inputs.
// 3. Paragraph-like elements with enough running text score by their length
//    and commas; each score flows to the parent, half of it to the
//    grandparent and less further up. A container's score starts from its
//    tag and from words in its class and id, and is scaled by the share of
//    its text that is not link text. The best container wins; it may climb
//    to an ancestor when the other strong containers sit under that same
//    ancestor, and siblings that score close to it (or read as prose) join
//    it.
// 4. Inside the chosen content, containers that look like boilerplate by
//    their make-up (mostly links, more list items than paragraphs, many
//    inputs, little text around many images) are left out.
// 5. When that leaves very little text, the search runs again with fewer
//    of its filters, and the longest result is kept.
//
// The tree is then pruned to what was kept and converted by the importer's
// block walk, so extraction and import_html share one conversion.
#include "vyr_html/extract.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <unordered_map>
#include <utility>
#include <vector>

#include "vyr_core/unicode.hpp"
#include "vyr_html/convert.hpp"
#include "vyr_html/extract_parts.hpp"
#include "vyr_html/page.hpp"
#include "vyr_html/selectors.hpp"

namespace vyr_html::extract {

using namespace vyr_core;
using detail::child_at;
using detail::children_of;
using detail::is_element;
using detail::is_text;
using detail::tag_of;

namespace {

constexpr std::uint32_t kNone = 0xffffffffu;

struct Node {
  const GumboNode* el = nullptr;
  std::uint32_t parent = kNone;
  std::uint32_t end = 0;  // one past the last descendant in the vector
  GumboTag tag = GUMBO_TAG_UNKNOWN;
  bool out = false;    // never the story (step 1)
  bool fixed = false;  // out whatever the filters: hidden, controls, chrome tags
  bool byline_like = false;
  bool comment = false;  // a comment thread or one comment
  bool inline_like = false;
  bool has_block_child = false;
  std::int16_t class_weight = 0;
  bool unlikely = false;  // boilerplate by class or id
  // step 2, without what is marked out
  std::uint32_t text = 0;
  std::uint32_t link_text = 0;
  std::uint32_t commas = 0;
  std::uint32_t inline_text = 0;  // text of its own and of its inline children
  std::uint32_t inline_link = 0;
  std::uint32_t inline_commas = 0;
  std::uint32_t paragraphs = 0;
  std::uint32_t images = 0;
  std::uint32_t items = 0;
  std::uint32_t inputs = 0;
  std::uint32_t embeds = 0;
  std::uint32_t header_cells = 0;
  std::uint32_t tables = 0;
  std::uint32_t prose = 0;  // text of paragraphs that read as running text, links left out
};

// ---------------------------------------------------------------- words

std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool contains_any(std::string_view hay, std::initializer_list<std::string_view> words) {
  for (std::string_view w : words)
    if (hay.find(w) != std::string_view::npos) return true;
  return false;
}

// Whether `s` holds `word` as a whole class or id token.
bool has_token(std::string_view s, std::string_view word) {
  for (std::size_t at = s.find(word); at != std::string_view::npos; at = s.find(word, at + 1)) {
    bool start = at == 0 || s[at - 1] == ' ' || s[at - 1] == '\t' || s[at - 1] == '\n';
    std::size_t end = at + word.size();
    bool stop = end == s.size() || s[end] == ' ' || s[end] == '\t' || s[end] == '\n';
    if (start && stop) return true;
  }
  return false;
}

// Names that mark boilerplate containers.
bool names_boilerplate(std::string_view s) {
  return contains_any(s,
                      {"banner",    "breadcrumb", "combx",    "community",  "cookie",       "consent",      "disqus",
                       "extra",     "foot",       "gdpr",     "legends",    "menu",         "related",      "remark",
                       "rss",       "shoutbox",   "sidebar",  "skyscraper", "sponsor",      "supplemental", "ad-break",
                       "agegate",   "pagination", "pager",    "popup",      "newsletter",   "navbar",       "topbar",
                       "skip-link", "skiplink",   "outbrain", "taboola",    "most-popular", "mostpopular"}) ||
         has_token(s, "modal") || s.find("header") != std::string_view::npos;
}
// Names that mark content, which keep a container despite the above.
bool names_content(std::string_view s) {
  return contains_any(s, {"and", "article", "body", "column", "content", "main", "shadow"});
}
// By whole class or id tokens: "commented" or "comment-count" on a story's
// own element does not make it a comment thread.
bool names_comments(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n')) ++i;
    std::size_t j = i;
    while (j < s.size() && s[j] != ' ' && s[j] != '\t' && s[j] != '\n') ++j;
    std::string_view tok = s.substr(i, j - i);
    i = j;
    if (tok.empty()) continue;
    if (tok.find("disqus") != std::string_view::npos || tok == "respond" || tok == "replies") return true;
    if (tok.find("count") != std::string_view::npos || tok.find("link") != std::string_view::npos ||
        tok.find("button") != std::string_view::npos || tok.find("icon") != std::string_view::npos)
      continue;
    for (std::string_view w : {"comment", "comments", "commentlist", "comment-list", "comments-area", "comment-body",
                               "comment-content", "discussion", "user-comments"}) {
      if (tok == w) return true;
      if (tok.size() > w.size() && tok.compare(0, w.size(), w) == 0 && (tok[w.size()] == '-' || tok[w.size()] == '_'))
        return true;
      if (tok.size() > w.size() && tok.compare(tok.size() - w.size(), w.size(), w) == 0 &&
          (tok[tok.size() - w.size() - 1] == '-' || tok[tok.size() - w.size() - 1] == '_'))
        return true;
    }
  }
  return false;
}
bool names_hidden(std::string_view s) {
  return contains_any(s, {"sr-only", "visually-hidden", "visuallyhidden", "screen-reader", "screenreader"});
}
bool names_byline(std::string_view s) {
  return contains_any(s, {"byline", "author", "dateline", "writtenby", "p-author", "timestamp", "publish-date",
                          "pubdate", "post-date", "entry-date", "article-date", "posted-on"});
}

int weight_of(std::string_view s) {
  if (s.empty()) return 0;
  int w = 0;
  if (contains_any(s, {"-ad-",   "hidden",   "banner",  "combx",      "comment",  "com-",     "contact", "foot",
                       "gdpr",   "masthead", "media",   "meta",       "outbrain", "promo",    "related", "scroll",
                       "share",  "shoutbox", "sidebar", "skyscraper", "sponsor",  "shopping", "tags",    "tool",
                       "widget", "teaser",   "card",    "nav",        "byline",   "caption"}))
    w -= 25;
  if (contains_any(s, {"article", "body", "content", "entry", "hentry", "h-entry", "main", "page", "post", "text",
                       "blog", "story", "prose"}))
    w += 25;
  return w;
}

bool style_hides(const char* style) {
  if (!style) return false;
  std::string s = lower_ascii(style);
  s.erase(std::remove(s.begin(), s.end(), ' '), s.end());
  return s.find("display:none") != std::string::npos || s.find("visibility:hidden") != std::string::npos;
}

bool role_is_chrome(const char* role) {
  if (!role) return false;
  std::string r = lower_ascii(role);
  return r == "navigation" || r == "complementary" || r == "banner" || r == "contentinfo" || r == "menu" ||
         r == "menubar" || r == "dialog" || r == "alertdialog" || r == "search" || r == "toolbar";
}

// Tags that are never the story, whatever their class.
bool tag_is_out(GumboTag t) {
  switch (t) {
    case GUMBO_TAG_NAV:
    case GUMBO_TAG_ASIDE:
    case GUMBO_TAG_FOOTER:
    case GUMBO_TAG_HEADER:
    case GUMBO_TAG_BUTTON:
    case GUMBO_TAG_INPUT:
    case GUMBO_TAG_SELECT:
    case GUMBO_TAG_TEXTAREA:
    case GUMBO_TAG_OPTION:
    case GUMBO_TAG_LABEL:
    case GUMBO_TAG_IFRAME:
    case GUMBO_TAG_SVG:
    case GUMBO_TAG_CANVAS:
    case GUMBO_TAG_OBJECT:
    case GUMBO_TAG_EMBED:
    case GUMBO_TAG_NOSCRIPT:
    case GUMBO_TAG_MENU:
    case GUMBO_TAG_SCRIPT:
    case GUMBO_TAG_STYLE:
    case GUMBO_TAG_TEMPLATE:
    case GUMBO_TAG_LINK:
    case GUMBO_TAG_META:
    case GUMBO_TAG_HEAD:
    case GUMBO_TAG_TITLE:
    case GUMBO_TAG_AUDIO:
    case GUMBO_TAG_VIDEO:
    case GUMBO_TAG_FRAMESET:
    case GUMBO_TAG_FRAME:
      return true;
    default:
      return false;
  }
}

bool inline_for_text(GumboTag t) {
  return detail::is_inline_tag(t) || t == GUMBO_TAG_FONT || t == GUMBO_TAG_NOBR || t == GUMBO_TAG_BIG ||
         t == GUMBO_TAG_TT || t == GUMBO_TAG_STRIKE || t == GUMBO_TAG_ACRONYM;
}

bool is_heading_tag(GumboTag t) { return t >= GUMBO_TAG_H1 && t <= GUMBO_TAG_H6; }

// Visible characters (not white space) and commas of a text.
void count_text(std::string_view s, std::uint32_t& chars, std::uint32_t& commas) {
  for (std::size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      if (c == ',') ++commas;
      if (c > ' ') ++chars;
      ++i;
      continue;
    }
    char32_t cp = 0;
    std::size_t n = unicode::decode(s, i, cp);
    if (n == 0) n = 1;
    if (cp == 0xFF0C || cp == 0x3001 || cp == 0x060C) ++commas;
    if (!unicode::is_white_space(cp)) ++chars;
    i += n;
  }
}

// ---------------------------------------------------------------- the page as a vector

class Finder {
 public:
  Finder(const GumboNode* body, const Options& opt) : opt_(opt) { flatten(body); }

  std::vector<Node> nodes;

  // Steps 1 and 2 for one set of filters.
  void mark(bool strip_unlikely, bool weigh_classes) {
    weigh_ = weigh_classes;
    for (Node& n : nodes) {
      n.text = n.link_text = n.commas = n.inline_text = n.inline_link = n.inline_commas = 0;
      n.paragraphs = n.images = n.items = n.inputs = n.embeds = n.header_cells = n.tables = n.prose = 0;
      n.has_block_child = false;
      n.out = false;
    }
    for (std::uint32_t i = 0; i < nodes.size(); ++i) {
      Node& n = nodes[i];
      bool parent_out = n.parent != kNone && nodes[n.parent].out;
      n.out = parent_out || n.fixed || (n.comment && !opt_.include_comments) || (strip_unlikely && n.unlikely) ||
              (!opt_.include_tables && n.tag == GUMBO_TAG_TABLE) ||
              (!opt_.include_images && (n.tag == GUMBO_TAG_IMG || n.tag == GUMBO_TAG_FIGURE));
    }
    for (std::uint32_t i = static_cast<std::uint32_t>(nodes.size()); i-- > 0;) {
      Node& n = nodes[i];
      if (n.out) continue;
      own_text(n);
      switch (n.tag) {
        case GUMBO_TAG_A:
          n.link_text = n.text;
          break;
        case GUMBO_TAG_P:
          ++n.paragraphs;
          break;
        case GUMBO_TAG_IMG:
          ++n.images;
          break;
        case GUMBO_TAG_LI:
          ++n.items;
          break;
        case GUMBO_TAG_INPUT:
        case GUMBO_TAG_SELECT:
        case GUMBO_TAG_TEXTAREA:
          ++n.inputs;
          break;
        case GUMBO_TAG_IFRAME:
        case GUMBO_TAG_OBJECT:
        case GUMBO_TAG_EMBED:
          ++n.embeds;
          break;
        case GUMBO_TAG_TH:
        case GUMBO_TAG_THEAD:
        case GUMBO_TAG_CAPTION:
          ++n.header_cells;
          break;
        case GUMBO_TAG_TABLE:
          ++n.tables;
          break;
        default:
          break;
      }
      if (is_prose(n)) n.prose += n.inline_text - n.inline_link;
      if (n.parent == kNone) continue;
      Node& p = nodes[n.parent];
      p.text += n.text;
      p.link_text += n.link_text;
      p.commas += n.commas;
      p.paragraphs += n.paragraphs;
      p.images += n.images;
      p.items += n.items;
      p.inputs += n.inputs;
      p.embeds += n.embeds;
      p.header_cells += n.header_cells;
      p.tables += n.tables;
      p.prose += n.prose;
      if (n.inline_like) {
        p.inline_text += n.text;
        p.inline_link += n.link_text;
        p.inline_commas += n.commas;
      } else if (n.text > 0 || n.images > 0) {
        p.has_block_child = true;
      }
    }
  }

  // Step 3: the best container, or kNone.
  std::uint32_t find_top(std::vector<float>& score) const {
    score.assign(nodes.size(), 0.0f);
    std::vector<bool> scored(nodes.size(), false);
    auto init = [&](std::uint32_t i) {
      if (scored[i]) return;
      scored[i] = true;
      score[i] = static_cast<float>(tag_bonus(nodes[i].tag) + weight(i));
    };
    for (std::uint32_t i = 0; i < nodes.size(); ++i) {
      const Node& n = nodes[i];
      if (n.out || !is_prose(n)) continue;
      float s = 1.0f + static_cast<float>(n.inline_commas) + std::min(static_cast<float>(n.inline_text / 100), 3.0f);
      std::uint32_t a = n.parent;
      for (int level = 0; level < 5 && a != kNone; ++level, a = nodes[a].parent) {
        if (nodes[a].tag == GUMBO_TAG_HTML) break;
        init(a);
        float divider = level == 0 ? 1.0f : level == 1 ? 2.0f : static_cast<float>(level * 3);
        score[a] += s / divider;
      }
      // A container of loose text (a div of text and line breaks) scores itself.
      if (!is_plain_paragraph(n.tag)) {
        init(i);
        score[i] += s;
      }
    }
    std::uint32_t top = kNone;
    for (std::uint32_t i = 0; i < nodes.size(); ++i) {
      if (!scored[i]) continue;
      score[i] *= 1.0f - link_density(i);
      if (top == kNone || score[i] > score[top]) top = i;
    }
    if (top == kNone) return top;
    // Climb when the other strong containers share an ancestor with the top.
    std::vector<std::uint32_t> strong;
    for (std::uint32_t i = 0; i < nodes.size(); ++i)
      if (scored[i] && i != top && score[i] >= score[top] * 0.75f && !contains(i, top) && !contains(top, i))
        strong.push_back(i);
    // Only the strongest few count, which also bounds the ancestor walk.
    if (strong.size() > 5) {
      std::partial_sort(strong.begin(), strong.begin() + 5, strong.end(),
                        [&](std::uint32_t x, std::uint32_t y) { return score[x] > score[y]; });
      strong.resize(5);
    }
    if (strong.size() >= 3) {
      for (std::uint32_t a = nodes[top].parent; a != kNone && nodes[a].tag != GUMBO_TAG_BODY; a = nodes[a].parent) {
        std::size_t under = 0;
        for (std::uint32_t s : strong)
          if (contains(a, s)) ++under;
        if (under >= 3) {
          top = a;
          break;
        }
      }
    }
    // Climb while the parent holds more of the story than the top itself.
    float last = score[top];
    for (std::uint32_t a = nodes[top].parent; a != kNone && nodes[a].tag != GUMBO_TAG_BODY; a = nodes[a].parent) {
      if (!scored[a]) continue;
      if (score[a] < score[top] / 3.0f) break;
      if (score[a] > last) top = a;
      last = score[a];
    }
    // A story split into several blocks (by figures, pull quotes, ads)
    // often repeats the block's tag and class for every part: when such
    // twins hold most of the prose of their common ancestor, that
    // ancestor is the story.
    if (const char* cls = detail::attribute(nodes[top].el, "class"); cls && *cls) {
      std::uint32_t first = top, last_twin = top, twin_prose = 0;
      for (std::uint32_t i = 0; i < nodes.size(); ++i) {
        const Node& n = nodes[i];
        if (n.out || n.tag != nodes[top].tag || n.prose == 0) continue;
        const char* c = detail::attribute(n.el, "class");
        if (!c || std::string_view(c) != cls) continue;
        first = std::min(first, i);
        last_twin = std::max(last_twin, i);
        twin_prose += n.prose;
        i = n.end - 1;
      }
      if (first != last_twin) {
        std::uint32_t a = nodes[top].parent;
        while (a != kNone && !(contains(a, first) && contains(a, last_twin))) a = nodes[a].parent;
        if (a != kNone && nodes[a].tag != GUMBO_TAG_HTML && twin_prose * 5 >= nodes[a].prose * 4 &&
            twin_prose * 4 >= nodes[top].prose * 5)
          top = a;
      }
    }
    // A lone child stands for its parent.
    while (nodes[top].parent != kNone && nodes[nodes[top].parent].tag != GUMBO_TAG_BODY &&
           nodes[nodes[top].parent].tag != GUMBO_TAG_HTML && only_child(top))
      top = nodes[top].parent;
    return top;
  }

  // Step 3, the siblings that join the top; step 4 below. Marks `keep` for
  // the kept subtree roots and returns the node whose children are walked.
  std::uint32_t gather(std::uint32_t top, const std::vector<float>& score, std::vector<std::uint8_t>& drop) const {
    drop.assign(nodes.size(), 0);
    std::uint32_t parent = nodes[top].parent;
    if (parent == kNone || nodes[top].tag == GUMBO_TAG_BODY) return top;
    float threshold = std::max(10.0f, score[top] * (opt_.favor == Favor::Recall ? 0.1f : 0.2f));
    std::string top_class = class_string(top);
    bool joined = false;
    for (std::uint32_t c = parent + 1; c < nodes[parent].end; c = nodes[c].end) {
      if (c == top || nodes[c].out) continue;
      bool keep = false;
      if (opt_.favor != Favor::Precision) {
        float bonus = (!top_class.empty() && class_string(c) == top_class) ? score[top] * 0.2f : 0.0f;
        if (score[c] > 0 && score[c] + bonus >= threshold) keep = true;
        if (!keep &&
            (nodes[c].tag == GUMBO_TAG_P || nodes[c].tag == GUMBO_TAG_BLOCKQUOTE || nodes[c].tag == GUMBO_TAG_PRE ||
             nodes[c].tag == GUMBO_TAG_UL || nodes[c].tag == GUMBO_TAG_OL || is_heading_tag(nodes[c].tag) ||
             nodes[c].tag == GUMBO_TAG_FIGURE || nodes[c].tag == GUMBO_TAG_TABLE)) {
          float ld = link_density(c);
          std::uint32_t len = nodes[c].text;
          if (len > 80 && ld < 0.25f)
            keep = true;
          else if (len > 30 && ld == 0.0f && nodes[c].tag == GUMBO_TAG_P)
            keep = true;
        }
      }
      if (!keep)
        drop[c] = 1;
      else
        joined = true;
    }
    if (!joined) return top;
    return parent;
  }

  void clean(std::uint32_t root, std::vector<std::uint8_t>& drop, bool conditional) const {
    for (std::uint32_t i = root + 1; i < nodes[root].end; ++i) {
      const Node& n = nodes[i];
      if (drop[i]) {
        i = n.end - 1;
        continue;
      }
      if (n.out) {
        drop[i] = 1;
        i = n.end - 1;
        continue;
      }
      bool d = false;
      if (is_heading_tag(n.tag)) {
        d = weight(i) < 0 || (opt_.favor == Favor::Precision && n.text > 0 && link_density(i) > 0.33f);
      } else if (n.byline_like && n.text < 120 && n.paragraphs <= (n.tag == GUMBO_TAG_P ? 1u : 0u) &&
                 (!n.inline_like || nodes[n.parent].text <= n.text + 12 || nodes[n.parent].has_block_child)) {
        // Author and date lines repeat the metadata.
        d = true;
      } else if (conditional) {
        d = looks_like_boilerplate(i);
      }
      // A paragraph that is all link is a pointer elsewhere (related
      // stories, "read more"), not part of the story.
      if (!d && n.tag == GUMBO_TAG_P && n.text > 0 && opt_.favor == Favor::Precision && link_density(i) > 0.5f)
        d = true;
      if (d) {
        drop[i] = 1;
        i = n.end - 1;
      }
    }
  }

  std::uint32_t kept_text(std::uint32_t root, const std::vector<std::uint8_t>& drop) const {
    std::uint32_t total = nodes[root].text;
    for (std::uint32_t i = root + 1; i < nodes[root].end; ++i) {
      if (drop[i]) {
        total -= std::min(total, nodes[i].text);
        i = nodes[i].end - 1;
      }
    }
    return total;
  }

  bool contains(std::uint32_t a, std::uint32_t b) const { return a < b && b < nodes[a].end; }

  float link_density(std::uint32_t i) const {
    const Node& n = nodes[i];
    if (n.text == 0) return 0.0f;
    return static_cast<float>(n.link_text) / static_cast<float>(n.text);
  }

  int weight(std::uint32_t i) const { return weigh_ ? nodes[i].class_weight : 0; }

 private:
  const Options& opt_;
  bool weigh_ = true;

  void flatten(const GumboNode* body) {
    struct Frame {
      const GumboNode* el;
      std::uint32_t index;
      unsigned next;
    };
    std::vector<Frame> stack;
    auto push = [&](const GumboNode* el, std::uint32_t parent) {
      Node n;
      n.el = el;
      n.parent = parent;
      n.tag = tag_of(el);
      n.inline_like = inline_for_text(n.tag);
      classify(n);
      nodes.push_back(n);
      stack.push_back(Frame{el, static_cast<std::uint32_t>(nodes.size() - 1), 0});
    };
    push(body, kNone);
    while (!stack.empty()) {
      Frame& f = stack.back();
      const GumboVector& kids = children_of(f.el);
      if (f.next >= kids.length) {
        nodes[f.index].end = static_cast<std::uint32_t>(nodes.size());
        stack.pop_back();
        continue;
      }
      const GumboNode* c = child_at(kids, f.next++);
      if (is_element(c)) push(c, f.index);
    }
  }

  void classify(Node& n) {
    const GumboNode* el = n.el;
    std::string names;
    if (const char* c = detail::attribute(el, "class")) names = lower_ascii(c);
    names += ' ';
    if (const char* id = detail::attribute(el, "id")) names += lower_ascii(id);
    n.class_weight = static_cast<std::int16_t>(
        weight_of(detail::attribute(el, "class") ? lower_ascii(detail::attribute(el, "class")) : "") +
        weight_of(detail::attribute(el, "id") ? lower_ascii(detail::attribute(el, "id")) : ""));
    if (n.tag == GUMBO_TAG_ARTICLE || n.tag == GUMBO_TAG_MAIN)
      n.class_weight = static_cast<std::int16_t>(n.class_weight + 15);
    const char* role = detail::attribute(el, "role");
    if (role && lower_ascii(role) == "main") n.class_weight = static_cast<std::int16_t>(n.class_weight + 15);
    bool structural = n.tag == GUMBO_TAG_BODY || n.tag == GUMBO_TAG_ARTICLE || n.tag == GUMBO_TAG_MAIN ||
                      n.tag == GUMBO_TAG_A || n.tag == GUMBO_TAG_HTML;
    n.fixed = tag_is_out(n.tag) || detail::attribute(el, "hidden") != nullptr ||
              style_hides(detail::attribute(el, "style")) || role_is_chrome(role) ||
              (names.size() > 1 && names_hidden(names));
    if (n.tag == GUMBO_TAG_BODY) n.fixed = false;
    if (names.size() > 1 && !structural) {
      n.comment = names_comments(names) && !names_content(names);
      n.unlikely = names_boilerplate(names) && !names_content(names);
      n.byline_like = names_byline(names);
    }
    if (n.tag == GUMBO_TAG_ARTICLE && names.size() > 1 && names_comments(names)) n.comment = true;
    if (detail::attribute(el, "itemprop")) {
      std::string ip = lower_ascii(detail::attribute(el, "itemprop"));
      // The page's own statement of where the story is.
      if (ip == "articlebody" || ip == "text" || ip == "reviewbody") {
        n.unlikely = false;
        n.comment = false;
        n.class_weight = static_cast<std::int16_t>(n.class_weight + 25);
      }
      if (ip.find("author") != std::string::npos || ip.find("datepublished") != std::string::npos ||
          ip.find("datemodified") != std::string::npos)
        n.byline_like = true;
    }
    if (n.tag == GUMBO_TAG_TIME) n.byline_like = true;
    if (const char* rel = detail::attribute(el, "rel"))
      if (lower_ascii(rel).find("author") != std::string::npos) n.byline_like = true;
  }

  // The text of the element's own text children.
  void own_text(Node& n) const {
    const GumboVector& kids = children_of(n.el);
    for (unsigned k = 0; k < kids.length; ++k) {
      const GumboNode* c = child_at(kids, k);
      if (!is_text(c)) continue;
      std::uint32_t chars = 0, commas = 0;
      count_text(detail::text_of(c), chars, commas);
      n.text += chars;
      n.commas += commas;
      n.inline_text += chars;
      n.inline_commas += commas;
    }
  }

  // A paragraph-like element with enough running text of its own; a run
  // of links is no paragraph.
  static bool is_prose(const Node& n) {
    return !n.inline_like && scores_as_paragraph(n.tag) && n.inline_text >= 25 && n.inline_link * 2 <= n.inline_text;
  }

  static bool is_plain_paragraph(GumboTag t) {
    // A table cell is a layout column as often as a paragraph: it scores
    // itself too.
    return t == GUMBO_TAG_P || t == GUMBO_TAG_PRE || is_heading_tag(t) || t == GUMBO_TAG_BLOCKQUOTE ||
           t == GUMBO_TAG_LI || t == GUMBO_TAG_DD || t == GUMBO_TAG_DT;
  }

  static bool scores_as_paragraph(GumboTag t) {
    switch (t) {
      case GUMBO_TAG_P:
      case GUMBO_TAG_PRE:
      case GUMBO_TAG_TD:
      case GUMBO_TAG_BLOCKQUOTE:
      case GUMBO_TAG_H2:
      case GUMBO_TAG_H3:
      case GUMBO_TAG_H4:
      case GUMBO_TAG_H5:
      case GUMBO_TAG_H6:
      case GUMBO_TAG_DIV:
      case GUMBO_TAG_SECTION:
      case GUMBO_TAG_ARTICLE:
      case GUMBO_TAG_MAIN:
      case GUMBO_TAG_CENTER:
      case GUMBO_TAG_DD:
      case GUMBO_TAG_FONT:
      case GUMBO_TAG_FORM:
      case GUMBO_TAG_BODY:
      case GUMBO_TAG_UNKNOWN:
        return true;
      default:
        return false;
    }
  }

  static int tag_bonus(GumboTag t) {
    switch (t) {
      case GUMBO_TAG_DIV:
      case GUMBO_TAG_ARTICLE:
      case GUMBO_TAG_MAIN:
        return 5;
      case GUMBO_TAG_PRE:
      case GUMBO_TAG_TD:
      case GUMBO_TAG_BLOCKQUOTE:
        return 3;
      case GUMBO_TAG_ADDRESS:
      case GUMBO_TAG_OL:
      case GUMBO_TAG_UL:
      case GUMBO_TAG_DL:
      case GUMBO_TAG_DD:
      case GUMBO_TAG_DT:
      case GUMBO_TAG_LI:
      case GUMBO_TAG_FORM:
        return -3;
      case GUMBO_TAG_H1:
      case GUMBO_TAG_H2:
      case GUMBO_TAG_H3:
      case GUMBO_TAG_H4:
      case GUMBO_TAG_H5:
      case GUMBO_TAG_H6:
      case GUMBO_TAG_TH:
        return -5;
      default:
        return 0;
    }
  }

  bool only_child(std::uint32_t i) const {
    std::uint32_t p = nodes[i].parent;
    std::size_t count = 0;
    for (std::uint32_t c = p + 1; c < nodes[p].end; c = nodes[c].end)
      if (!nodes[c].out && (nodes[c].text > 0 || nodes[c].images > 0)) ++count;
    if (count != 1) return false;
    // Loose text beside it makes the parent more than a wrapper.
    return nodes[p].text == nodes[i].text;
  }

  std::string class_string(std::uint32_t i) const {
    const char* c = detail::attribute(nodes[i].el, "class");
    return c ? std::string(c) : std::string();
  }

  // Container make-up that reads as boilerplate rather than prose.
  bool looks_like_boilerplate(std::uint32_t i) const {
    const Node& n = nodes[i];
    bool list = n.tag == GUMBO_TAG_UL || n.tag == GUMBO_TAG_OL;
    bool checked = list || n.tag == GUMBO_TAG_DIV || n.tag == GUMBO_TAG_SECTION || n.tag == GUMBO_TAG_TABLE ||
                   n.tag == GUMBO_TAG_FORM || n.tag == GUMBO_TAG_FIELDSET || n.tag == GUMBO_TAG_DL ||
                   n.tag == GUMBO_TAG_FIGURE || n.tag == GUMBO_TAG_CENTER || n.tag == GUMBO_TAG_ARTICLE;
    if (!checked) return false;
    if (n.tag == GUMBO_TAG_TABLE && n.header_cells > 0 && n.tables == 1) return false;  // a data table
    if (n.text == 0 && n.images == 0) return true;
    int w = weight(i);
    if (w < 0 && n.text < 1000) return true;
    if (n.commas >= 10) return false;
    float ld = link_density(i);
    bool precise = opt_.favor == Favor::Precision;
    bool loose = opt_.favor == Favor::Recall;
    if (n.images > 1 && n.paragraphs * 2 < n.images && n.tag != GUMBO_TAG_FIGURE) return true;
    if (!list && n.items > n.paragraphs + 1 && ld > 0.3f) return true;
    if (n.inputs > n.paragraphs / 3 + (loose ? 1 : 0)) return true;
    if (!list && n.text < 25 && (n.images == 0 || n.images > 2) && n.tag != GUMBO_TAG_FIGURE) return true;
    float limit = loose ? 0.5f : precise ? 0.15f : 0.25f;
    // A list whose items are mostly links may still be the story's own
    // list (of changes, of sources); only near-pure link lists go.
    if (w < 25 && ld > (list ? 0.8f : limit)) return true;
    if (w >= 25 && ld > 0.5f) return true;
    if ((n.embeds == 1 && n.text < 75) || n.embeds > 1) return true;
    return false;
  }
};

// ---------------------------------------------------------------- pruning

// Removes the dropped elements from their parents' child lists. The tree
// belongs to this call's page and is converted right after.
constexpr const char* kKeptSpace = " \xe2\x80\x8b";

void prune(const std::vector<Node>& nodes, std::uint32_t root, const std::vector<std::uint8_t>& drop) {
  std::unordered_map<const GumboNode*, std::uint32_t> index;
  index.reserve((nodes[root].end - root) * 2);
  for (std::uint32_t i = root; i < nodes[root].end; ++i) index.emplace(nodes[i].el, i);
  for (std::uint32_t i = root; i < nodes[root].end; ++i) {
    if (drop[i]) {
      i = nodes[i].end - 1;
      continue;
    }
    auto* el = const_cast<GumboNode*>(nodes[i].el);
    GumboVector& kids = el->v.element.children;
    const bool item = nodes[i].tag == GUMBO_TAG_LI;
    unsigned w = 0;
    for (unsigned r = 0; r < kids.length; ++r) {
      auto* c = static_cast<GumboNode*>(kids.data[r]);
      // A list item's conversion passes over white-space-only text, which
      // would glue "<b>a</b> <i>b</i>" into "ab"; a zero-width space keeps
      // the space, and tidying removes the zero-width space again.
      if (item && is_text(c) && unicode::is_blank(detail::text_of(c))) c->v.text.text = kKeptSpace;
      if (is_element(c)) {
        auto it = index.find(c);
        if (it != index.end() && drop[it->second]) continue;
      }
      kids.data[w++] = c;
    }
    kids.length = w;
  }
}

}  // namespace

Document extract(std::string_view source, const Options& options) {
  detail::Page page(source);
  const GumboNode* doc = page.document();
  PageMeta meta = read_metadata(doc);
  Document out;

  const GumboNode* body = detail::select_first(doc, detail::Sel::Body);
  if (body) {
    Finder f(body, options);
    // Passes from strict to loose; the first that keeps enough text wins,
    // else the one that kept the most.
    struct Pass {
      bool unlikely, weights, conditional;
    };
    const Pass passes[] = {{true, true, true}, {false, true, true}, {false, false, true}, {false, false, false}};
    std::uint32_t best_root = 0;
    std::vector<std::uint8_t> best_drop;
    std::uint32_t best_len = 0;
    bool have = false;
    std::vector<float> score;
    std::vector<std::uint8_t> drop;
    std::uint32_t want = options.favor == Favor::Recall ? 700 : 500;
    for (const Pass& p : passes) {
      f.mark(p.unlikely, p.weights);
      std::uint32_t top = f.find_top(score);
      std::uint32_t root = 0;
      if (top == kNone) {
        drop.assign(f.nodes.size(), 0);
      } else {
        root = f.gather(top, score, drop);
      }
      f.clean(root, drop, p.conditional);
      std::uint32_t len = f.kept_text(root, drop);
      if (!have || len > best_len) {
        have = true;
        best_len = len;
        best_root = root;
        best_drop = drop;
      }
      if (len >= want) break;
    }
    // The marks of the last pass decide nothing more: what is dropped is in
    // best_drop, and comment threads outside the root are looked up anew.
    std::vector<const GumboNode*> comment_roots;
    if (options.include_comments) {
      f.mark(true, true);
      for (std::uint32_t i = 0; i < f.nodes.size(); ++i) {
        const Node& n = f.nodes[i];
        if (!n.comment || n.out || n.text == 0) continue;
        if (f.contains(best_root, i) || i == best_root) {
          i = n.end - 1;
          continue;
        }
        if (f.contains(i, best_root)) continue;
        comment_roots.push_back(n.el);
        i = n.end - 1;
      }
    }
    prune(f.nodes, best_root, best_drop);
    const GumboNode* root_el = f.nodes[best_root].el;
    out.blocks = importer::parse_children(root_el, false, 0);
    for (const GumboNode* c : comment_roots)
      for (Block& b : importer::parse_children(c, false, 0)) out.blocks.push_back(std::move(b));
  } else if (const GumboNode* root = page.root()) {
    out.blocks = importer::parse_children(root, false, 0);
  }

  std::string base = options.base_url;
  if (!meta.base_href.empty()) {
    std::string b = resolve_url(!base.empty() ? base : meta.url, meta.base_href);
    if (options.base_url.empty() && is_absolute_url(b)) base = b;
  }
  if (base.empty() && is_absolute_url(meta.url)) base = meta.url;
  if (!meta.url.empty() && !is_absolute_url(meta.url) && !base.empty()) meta.url = resolve_url(base, meta.url);

  tidy(out, options, base, meta.title);

  if (meta.summary.empty()) meta.summary = plain_text(out.blocks, 1000);
  auto set = [&](const char* key, std::string& v) {
    std::string_view t = unicode::trim(v);
    if (!t.empty()) out.metadata.set(key, std::string(t));
  };
  set("title", meta.title);
  set("author", meta.author);
  set("date", meta.date);
  set("site_name", meta.site_name);
  set("language", meta.language);
  set("url", meta.url);
  set("summary", meta.summary);
  out.metadata.set("_vyr_source_format", "html");
  out.metadata.set("_vyr_import_mode", "extract");
  return out;
}

}  // namespace vyr_html::extract
