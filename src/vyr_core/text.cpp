#include "vyr_core/text.hpp"

#include <algorithm>
#include <cstring>

namespace vyr_core {

namespace {

bool ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

}  // namespace

namespace {

bool ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool ascii_alnum(char c) { return ascii_letter(c) || ascii_digit(c); }
bool blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool ascii_punct(char c) {
  return (c >= '!' && c <= '/') || (c >= ':' && c <= '@') || (c >= '[' && c <= '`') || (c >= '{' && c <= '~');
}

// Whether `text` holds an entity or numeric character reference at `at`
// (an "&"): "&name;", "&#123;" or "&#x1F;", which a reader would decode.
bool reference_at(std::string_view text, std::size_t at) {
  std::size_t i = at + 1;
  if (i < text.size() && text[i] == '#') {
    ++i;
    const bool hex = i < text.size() && (text[i] == 'x' || text[i] == 'X');
    if (hex) ++i;
    std::size_t digits = 0;
    while (
        i < text.size() && digits < 8 &&
        (ascii_digit(text[i]) || (hex && ((text[i] >= 'a' && text[i] <= 'f') || (text[i] >= 'A' && text[i] <= 'F'))))) {
      ++i;
      ++digits;
    }
    return digits > 0 && i < text.size() && text[i] == ';';
  }
  std::size_t letters = 0;
  while (i < text.size() && letters < 32 && ascii_alnum(text[i])) {
    ++i;
    ++letters;
  }
  return letters > 0 && ascii_letter(text[at + 1]) && i < text.size() && text[i] == ';';
}

// The length of a block marker that starts the line at `at` (after up to
// three spaces) and would make it something other than paragraph text,
// and where the backslash that defuses it goes; npos when there is none.
// What follows the marker counts as its end when the text ends there, since
// the text that comes next is not known here.
std::size_t line_marker(std::string_view text, std::size_t at) {
  std::size_t i = at;
  while (i < text.size() && i - at < 3 && text[i] == ' ') ++i;
  if (i >= text.size()) return std::string_view::npos;
  const auto ends_marker = [&](std::size_t j) { return j >= text.size() || blank(text[j]); };
  const char c = text[i];
  if (c == '#') {
    std::size_t j = i;
    while (j < text.size() && text[j] == '#') ++j;
    return j - i <= 6 && ends_marker(j) ? i : std::string_view::npos;
  }
  // A list item: the marker and a blank.
  if ((c == '-' || c == '+' || c == '*') && ends_marker(i + 1)) return i;
  // A thematic break or a heading underline: a line of nothing but the
  // same character and blanks.
  if (c == '-' || c == '*' || c == '_' || c == '=') {
    std::size_t j = i;
    while (j < text.size() && (text[j] == c || text[j] == ' ' || text[j] == '\t')) ++j;
    return j >= text.size() || text[j] == '\n' || text[j] == '\r' ? i : std::string_view::npos;
  }
  if (c == '>') return i;
  if (c == '~' && text.substr(i, 3) == "~~~") return i;
  if (ascii_digit(c)) {
    std::size_t j = i;
    while (j < text.size() && j - i < 9 && ascii_digit(text[j])) ++j;
    if (j < text.size() && (text[j] == '.' || text[j] == ')') && ends_marker(j + 1)) return j;
  }
  return std::string_view::npos;
}

// Whether the line starting at `at` is a table's delimiter row ("---|:--",
// "| - | - |"): dashes, colons, blanks and at least one "|" and one "-".
// Under a line of text it would turn both into a table; its pipes are
// escaped.
bool delimiter_row(std::string_view text, std::size_t at) {
  bool pipe = false, dash = false;
  std::size_t i = at;
  for (; i < text.size() && text[i] != '\n' && text[i] != '\r'; ++i) {
    const char c = text[i];
    if (c == '|')
      pipe = true;
    else if (c == '-')
      dash = true;
    else if (c != ':' && c != ' ' && c != '\t')
      return false;
  }
  return pipe && dash;
}

// Whether an "*" or "_" at `at` can open or close emphasis: it can unless
// it stands between two blanks, or an "_" between two letters or digits
// (CommonMark's flanking rules). At the edges of the text the neighbour is
// unknown, so the character is taken to count.
bool emphasis_char(std::string_view text, std::size_t at) {
  if (at == 0 || at + 1 >= text.size()) return true;
  const char before = text[at - 1], after = text[at + 1];
  if (blank(before) && blank(after)) return false;
  if (text[at] == '_' && ascii_alnum(before) && ascii_alnum(after)) return false;
  return true;
}

}  // namespace

void append_markdown_text(std::string& out, std::string_view text) {
  // A text that starts a line may start a block marker with it.
  const bool line_start = out.empty() || out.back() == '\n';
  std::size_t marker = line_start ? line_marker(text, 0) : std::string_view::npos;
  bool pipes = line_start && delimiter_row(text, 0);
  std::size_t copied = 0;
  const auto escape_at = [&](std::size_t i) {
    out.append(text.data() + copied, i - copied);
    out += '\\';
    copied = i;
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (i == marker) {
      escape_at(i);
      continue;
    }
    switch (c) {
      case '\n':
        marker = line_marker(text, i + 1);
        pipes = delimiter_row(text, i + 1);
        break;
      case '|':
        if (pipes) escape_at(i);
        break;
      case '\\':
        // Before punctuation it escapes it; before a line end it breaks the line.
        if (i + 1 >= text.size() || ascii_punct(text[i + 1]) || text[i + 1] == '\n' || text[i + 1] == '\r')
          escape_at(i);
        break;
      case '*':
      case '_':
        if (emphasis_char(text, i)) escape_at(i);
        break;
      case '`':
      case '[':
      case ']':
        escape_at(i);
        break;
      case '<':
        // The start of raw HTML or an autolink (a tag, a closing tag, a
        // comment or declaration, a processing instruction, an address):
        // anything but a blank, a digit or a comparison can follow it.
        if (i + 1 < text.size() && !blank(text[i + 1]) && !ascii_digit(text[i + 1]) && text[i + 1] != '=' &&
            text[i + 1] != '<')
          escape_at(i);
        break;
      case '&':
        if (reference_at(text, i)) escape_at(i);
        break;
      default:
        break;
    }
  }
  out.append(text.data() + copied, text.size() - copied);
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
