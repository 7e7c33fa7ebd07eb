#include "vyr_core/text.hpp"

namespace vyr_core {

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
    case 0: return {std::get_if<Text>(&v)->text, nullptr, {}};
    case 1: return {{}, &std::get_if<Emphasis>(&v)->content, {}};
    case 2: return {{}, &std::get_if<Strong>(&v)->content, {}};
    case 3: return {std::get_if<InlineCode>(&v)->code, nullptr, {}};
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
    case 7: return {{}, &std::get_if<Footnote>(&v)->content, {}};
    default: return {};  // the breaks have no fields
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
    if (!x.run) append(out, x.first);
    else if (!flatten_run(out, *x.run, policy, limit)) return false;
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
