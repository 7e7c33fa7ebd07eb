#include "vyr_core/text.hpp"

#include <algorithm>
#include <cstring>

#include "vyr_core/overload.hpp"

namespace vyr_core {

namespace {

bool ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Text as Markdown: nothing is escaped but a "<" that a reader would take
// for the start of raw HTML (a tag, a closing tag, a comment or declaration,
// a processing instruction), so that visible text such as "<script>" never
// becomes markup in a Markdown viewer.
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

// Inline code as Markdown: fenced by one backtick more than its longest run
// of backticks, and padded with a space on each side where it starts or ends
// with a backtick, or starts and ends with a space (a reader strips one
// space from each side of such code).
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

}  // namespace

void append_inlines_text(std::string& out, const InlineRun& inlines, TextMode mode) {
  const bool md = mode == TextMode::Markdown;
  for (const Inline& in : inlines) {
    std::visit(
        Overload{
            [&](const Text& t) {
              if (md) append_markdown_text(out, t.text);
              else out += t.text;
            },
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
              if (md) append_markdown_code(out, c.code);
              else out += c.code;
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
