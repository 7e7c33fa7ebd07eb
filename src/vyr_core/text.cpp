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
  switch (in.index()) {
    case 0: return {std::get<Text>(in).text, nullptr, {}};
    case 1: return {{}, &std::get<Emphasis>(in).content, {}};
    case 2: return {{}, &std::get<Strong>(in).content, {}};
    case 3: return {std::get<InlineCode>(in).code, nullptr, {}};
    case 4: {
      const Link& l = std::get<Link>(in);
      return {{}, &l.text, l.url};
    }
    case 5: {
      const Image& i = std::get<Image>(in);
      return {i.alt, nullptr, i.src};
    }
    case 6: {
      const Reference& r = std::get<Reference>(in);
      return {r.target, nullptr, r.target};
    }
    case 7: return {{}, &std::get<Footnote>(in).content, {}};
    default: return {};  // the breaks have no fields
  }
}

}  // namespace

// Recursive: producers build no run deeper than kMaxInlineDepth.
bool append_flattened(std::string& out, const Inline& in, const FlattenPolicy& policy, std::size_t limit) {
  const InlineShape& s = policy[in.index()];
  const Fields x = fields_of(in);
  out += s.before;
  if (s.first) {
    if (!x.run) out += x.first;
    else if (!append_flattened(out, *x.run, policy, limit)) return false;
  }
  out += s.between;
  if (s.second) out += x.second;
  out += s.after;
  return true;
}

bool append_flattened(std::string& out, const InlineRun& run, const FlattenPolicy& policy, std::size_t limit) {
  for (const Inline& in : run) {
    if (out.size() >= limit) return false;
    if (!append_flattened(out, in, policy, limit)) return false;
  }
  return true;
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
