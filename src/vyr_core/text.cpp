#include "vyr_core/text.hpp"

#include "vyr_core/overload.hpp"

namespace vyr_core {

void append_inlines_text(std::string& out, const InlineRun& inlines, TextMode mode) {
  const bool md = mode == TextMode::Markdown;
  for (const Inline& in : inlines) {
    std::visit(
        Overload{
            [&](const Text& t) { out += t.text; },
            [&](const Emphasis& e) {
              if (md) out += '*';
              append_inlines_text(out, e.content, mode);
              if (md) out += '*';
            },
            [&](const Strong& s) {
              if (md) out += "**";
              append_inlines_text(out, s.content, mode);
              if (md) out += "**";
            },
            [&](const InlineCode& c) {
              if (md) out += '`';
              out += c.code;
              if (md) out += '`';
            },
            [&](const Link& l) {
              if (md) out += '[';
              append_inlines_text(out, l.text, mode);
              if (md) {
                out += "](";
                out += l.url;
                out += ')';
              }
            },
            [&](const Image& i) {
              if (!md) {
                out += i.alt;
                return;
              }
              out += "![";
              out += i.alt;
              out += "](";
              out += i.src;
              out += ')';
            },
            [&](const Reference& r) {
              if (!md) return;
              out += '[';
              out += r.target;
              out += "](#";
              out += r.target;
              out += ')';
            },
            [&](const Footnote& f) {
              if (!md) return;
              out += "[^";
              append_inlines_text(out, f.content, mode);
              out += ']';
            },
            [&](const SoftBreak&) { out += md ? '\n' : ' '; },
            [&](const HardBreak&) { out += md ? "  \n" : " "; },
        },
        in.base());
  }
}

std::string inlines_to_text(const InlineRun& inlines, TextMode mode) {
  std::string out;
  append_inlines_text(out, inlines, mode);
  return out;
}

}  // namespace vyr_core
