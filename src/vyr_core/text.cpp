#include "vyr_core/text.hpp"

#include <algorithm>
#include <cstring>

namespace vyr_core {

namespace {

bool ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

}  // namespace

void append_markdown_text(std::string& out, std::string_view text) {
  std::size_t at = 0;
  while (true) {
    const void* hit = std::memchr(text.data() + at, '<', text.size() - at);
    if (!hit) break;
    std::size_t lt = static_cast<std::size_t>(static_cast<const char*>(hit) - text.data());
    if (lt + 1 < text.size()) {
      char next = text[lt + 1];
      if (ascii_letter(next) || next == '/' || next == '!' || next == '?') {
        out.append(text.data() + at, lt - at);
        out += '\\';
        at = lt;
      }
    }
    out.append(text.data() + at, lt + 1 - at);
    at = lt + 1;
  }
  out.append(text.data() + at, text.size() - at);
}

void append_markdown_code(std::string& out, std::string_view code) {
  std::size_t longest = 0, run = 0;
  for (char c : code) {
    run = c == '`' ? run + 1 : 0;
    longest = std::max(longest, run);
  }
  const bool pad = !code.empty() && (code.front() == '`' || code.back() == '`' ||
                                     (code.size() >= 2 && code.front() == ' ' && code.back() == ' ' &&
                                      code.find_first_not_of(' ') != std::string_view::npos));
  out.append(longest + 1, '`');
  if (pad) out += ' ';
  out += code;
  if (pad) out += ' ';
  out.append(longest + 1, '`');
}

namespace {

// The first and second fields of an inline; `run` is set instead of `first`
// for the kinds whose first field is a run to walk.
struct Fields {
  std::string_view first;
  const InlineRun* run = nullptr;
  std::string_view second;
};

Fields fields_of(const Inline& in) {
  const InlineVariant& v = in.base();
  switch (v.index()) {
    case 0:
      return {std::get_if<Text>(&v)->text, nullptr, {}};
    case 1:
      return {{}, &std::get_if<Emphasis>(&v)->content, {}};
    case 2:
      return {{}, &std::get_if<Strong>(&v)->content, {}};
    case 3:
      return {std::get_if<InlineCode>(&v)->code, nullptr, {}};
    case 4: {
      const Link* l = std::get_if<Link>(&v);
      return {{}, &l->text, l->url};
    }
    case 5: {
      const Image* i = std::get_if<Image>(&v);
      return {i->alt, nullptr, i->src};
    }
    case 6: {
      const Reference* r = std::get_if<Reference>(&v);
      return {r->target, nullptr, r->target};
    }
    case 7:
      return {{}, &std::get_if<Footnote>(&v)->content, {}};
    default:
      return {};  // the breaks have no fields
  }
}

// Most shapes write no affixes: skip the empty appends.
inline void append(std::string& out, std::string_view s) {
  if (!s.empty()) out.append(s.data(), s.size());
}

bool flatten_run(std::string& out, const InlineRun& run, const FlattenPolicy& policy, std::size_t limit);

// Recursive: producers build no run deeper than kMaxInlineDepth.
inline bool flatten_one(std::string& out, const Inline& in, const FlattenPolicy& policy, std::size_t limit) {
  const InlineShape& s = policy[in.index()];
  const Fields x = fields_of(in);
  append(out, s.before);
  if (s.first) {
    if (s.write_first && !x.run)
      s.write_first(out, x.first);
    else if (!x.run)
      append(out, x.first);
    else if (!flatten_run(out, *x.run, policy, limit))
      return false;
  }
  append(out, s.between);
  if (s.second) append(out, x.second);
  append(out, s.after);
  return true;
}

bool flatten_run(std::string& out, const InlineRun& run, const FlattenPolicy& policy, std::size_t limit) {
  for (const Inline& in : run) {
    if (out.size() >= limit) return false;
    if (!flatten_one(out, in, policy, limit)) return false;
  }
  return true;
}

}  // namespace

bool append_flattened(std::string& out, const Inline& in, const FlattenPolicy& policy, std::size_t limit) {
  return flatten_one(out, in, policy, limit);
}

bool append_flattened(std::string& out, const InlineRun& run, const FlattenPolicy& policy, std::size_t limit) {
  return flatten_run(out, run, policy, limit);
}

void append_inlines_text(std::string& out, const InlineRun& inlines, TextMode mode) {
  append_flattened(out, inlines, mode == TextMode::Markdown ? kMarkdownText : kPlainText);
}

std::string inlines_to_text(const InlineRun& inlines, TextMode mode) {
  std::string out;
  append_inlines_text(out, inlines, mode);
  return out;
}

}  // namespace vyr_core
