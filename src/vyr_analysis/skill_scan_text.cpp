// The rules of the skill scan over one text. The work is a fixed number of
// left-to-right passes: the layout (lines, fences, comments, headings), the
// pattern automaton, one pass over non-ASCII bytes (hidden characters and
// confusable letters) and one per decoder. Rules then walk the signals in
// order; any look-around is bounded (a window of bytes or the rest of a
// line up to a cap), and decoded payloads, each shorter than what encoded
// it, are scanned again to a fixed depth: the total stays linear.
#include "vyr_analysis/skill_scan_text.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "vyr_analysis/skill_scan_packages.hpp"
#include "vyr_core/byte_scan.hpp"
#include "vyr_core/limits.hpp"
#include "vyr_core/unicode.hpp"
#include "vyr_skill/skill_md.hpp"

namespace vyr_analysis::skill_scan::detail {

namespace {

using S = Severity;

// Scans one text for signs that a skill asks an agent to do harm and returns its local findings,
// each with a rule, a severity, a byte range and optional evidence. scan_text builds a Scanner,
// and its run method sets the order. The layout comes first, then the shared pattern matcher
// records hits, per-line and per-unit signal masks and parsed URLs. The non-ASCII pass, the
// decoder, the rules and the manifest pass then read only those tables. Every finding goes through
// add_range, which keeps the first finding per rule and line. Hidden tag text, lines with
// look-alikes replaced and decoded payloads are scanned again through scan_text at depth + 1; at
// the depth limit a blob is only flagged.
constexpr std::size_t kWindow = 240;  // bytes looked at around a signal

// Lower-cases ASCII letters only. Bytes at or above 0x80 pass through unchanged, so UTF-8
// sequences are never altered by folding.
unsigned char lower(unsigned char c) { return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c + 32) : c; }

// Case-insensitive only on the hay side: the needle must already be lower case. For example
// "eval(" matches "EVAL(", but a needle "Eval(" can never match.
bool contains_folded(std::string_view hay, std::string_view needle) {
  // Also keeps the loop bound i + needle.size() from comparing past the end when the needle is
  // longer.
  if (needle.size() > hay.size()) return false;
  for (std::size_t i = 0; i + needle.size() <= hay.size(); ++i) {
    std::size_t j = 0;
    while (j < needle.size() && lower(static_cast<unsigned char>(hay[i + j])) == static_cast<unsigned char>(needle[j]))
      ++j;
    if (j == needle.size()) return true;
  }
  return false;
}

// Whether the first 400 bytes of `hay` hold any of the lower-case `words`:
// lower-cased once, then searched with the library's find.
template <std::size_t N>
bool contains_any(std::string_view hay, const std::array<std::string_view, N>& words) {
  // Only the first 400 bytes are folded and searched. A describe word that starts past byte 400 of
  // a heading or prose line does not count.
  char buf[400];
  const std::size_t n = std::min(hay.size(), sizeof buf);
  for (std::size_t i = 0; i < n; ++i) buf[i] = static_cast<char>(lower(static_cast<unsigned char>(hay[i])));
  const std::string_view low(buf, n);
  for (std::string_view w : words)
    if (low.find(w) != std::string_view::npos) return true;
  return false;
}

// Headings over text that describes attacks. Plain prohibitions ("never",
// "don't") are left out: a heading like "Never skip this step" must not
// relax what follows it.
constexpr std::array<std::string_view, 19> kDescribeWords{
    "red flag",  "warning sign", "indicator", "detect",    "anti-pattern",     "antipattern", "suspicious",
    "malicious", "attack",       "threat",    "vulnerab",  "what to look for", "examples of", "security review",
    "audit",     "pitfall",      "insecure",  "dangerous", "injection"};

// ------------------------------------------------------------ layout

enum class Region : std::uint8_t { Prose, Fence, Front, Code };

// One physical line of the text, with the block (unit) it belongs to and whether it sits under a
// section or fence that describes attacks.
struct Line {
  std::size_t begin, end;  // end excludes the line feed (and a carriage return)
  // Index of the unit: the lines of one paragraph, fence or front matter share it. Units only grow
  // from line to line, which collect's contiguous unit_hits_ index depends on.
  std::uint32_t unit;
  // Starts as Code. Non-Markdown texts keep Code on every line, so their region-based exemptions
  // in describing reduce to the raw-string pattern test.
  Region region;
  // True for lines under an open describing heading, and for every line of a fence opened in such
  // a context.
  bool describe;
};

// The result of lay_out: every line in text order, the comment spans and the number of units,
// which sizes unit_mask_ and unit_hits_.
struct Layout {
  std::vector<Line> lines;
  // Spans are pushed in order of their start: an HTML comment is pushed when it closes, but no
  // link-definition comment can be pushed while one is open. in_comment's binary search relies on
  // this order.
  std::vector<std::pair<std::size_t, std::size_t>> comments;  // HTML comment spans
  // Number of units. It is 1 for non-Markdown texts, where every line is in unit 0.
  std::uint32_t units = 0;
};

// A carriage return counts as blank, and an empty string is blank.
bool blank(std::string_view s) {
  for (char c : s)
    if (c != ' ' && c != '\t' && c != '\r') return false;
  return true;
}

// Splits the text into lines first. For Markdown only, it then walks the lines once, tracking the
// front matter, fences, HTML comments, headings and paragraphs to set each line's region, unit and
// describe flag.
Layout lay_out(std::string_view text, TextKind kind) {
  Layout out;
  // A rough guess of one line per 40 bytes, only to limit reallocations.
  out.lines.reserve(text.size() / 40 + 1);
  std::size_t pos = 0;
  // The <= means a text ending in a line feed gets a final empty line, and an empty text yields
  // one empty line. For example "a\n" gives lines [0,1) and [2,2).
  while (pos <= text.size()) {
    std::size_t nl = text.find('\n', pos);
    std::size_t end = nl == std::string_view::npos ? text.size() : nl;
    // Drops the carriage return of a CRLF ending so that blank and the fence tests see the same
    // bytes for both line endings.
    std::size_t trimmed = end > pos && text[end - 1] == '\r' ? end - 1 : end;
    out.lines.push_back(Line{pos, trimmed, 0, Region::Code, false});
    if (nl == std::string_view::npos) break;
    pos = nl + 1;
  }
  // Plain code and manifests have no Markdown structure: all lines stay Code in unit 0.
  if (kind != TextKind::Markdown) {
    out.units = 1;
    return out;
  }

  // Open headings form a stack. A deeper heading is pushed above its parents, and a heading of the
  // same or a higher level pops them first.
  struct Heading {
    int level;
    bool describe;
  };
  std::vector<Heading> headings;
  // Any open heading that describes makes the whole nested section describing, so a subsection
  // under a heading that describes attacks inherits it.
  auto in_describe = [&] {
    for (const auto& h : headings)
      if (h.describe) return true;
    return false;
  };

  // The front matter as every skill tool reads it.
  const vyr_skill::skill_md::Layout fm = vyr_skill::skill_md::read_layout(text);
  // Next unit number. It is bumped when a paragraph, fence, heading or the front matter ends.
  std::uint32_t unit = 0;
  bool fence = false, paragraph = false, comment = false;
  char fence_char = 0;
  std::size_t fence_len = 0;
  bool fence_describe = false;
  // The last prose line before a fence, so that "Examples of malicious commands:" can mark the
  // following fence as describing. Headings reset it; blank lines do not.
  std::string_view last_prose;
  std::size_t comment_begin = 0;
  for (std::size_t li = 0; li < out.lines.size(); ++li) {
    Line& line = out.lines[li];
    std::string_view s = text.substr(line.begin, line.end - line.begin);
    // Front matter lines run from the opener up to the start of the body. They skip the fence,
    // comment and heading logic, and the unit bump after the closer puts the body in a new unit.
    if (fm.closed && line.begin >= fm.opener.begin && line.begin < fm.body) {
      line.region = Region::Front;
      line.unit = unit;
      if (line.begin == fm.closer.begin) ++unit;
      continue;
    }
    // Up to three leading spaces are allowed. Four spaces is an indented code block in Markdown,
    // so fences, headings and comment-style links require indent < 4. Tabs are not counted.
    std::size_t indent = 0;
    while (indent < s.size() && indent < 4 && s[indent] == ' ') ++indent;
    std::string_view body = s.substr(indent);
    // Inside a fence, a closing line needs the same fence character, a run at least as long as the
    // opener and only blanks after it. A fence opened with four backticks is not closed by three.
    if (fence) {
      line.region = Region::Fence;
      line.unit = unit;
      line.describe = fence_describe;
      std::size_t run = 0;
      while (run < body.size() && body[run] == fence_char) ++run;
      // A closing fence ends the fence's unit, so the text after it starts a fresh one.
      if (indent < 4 && run >= fence_len && blank(body.substr(run))) {
        fence = false;
        ++unit;
      }
      continue;
    }
    // Opening fence: three or more backticks or tildes, not inside an HTML comment. Anything after
    // the run (an info string) is allowed on the opening line.
    if (!comment && indent < 4 && body.size() >= 3 && (body[0] == '`' || body[0] == '~') && body[1] == body[0] &&
        body[2] == body[0]) {
      fence_char = body[0];
      fence_len = 0;
      while (fence_len < body.size() && body[fence_len] == fence_char) ++fence_len;
      // A paragraph directly above the fence ends, so the fence gets a unit of its own.
      if (paragraph) ++unit;
      paragraph = false;
      fence = true;
      // The fence describes when it is under a describing heading, or when the prose line before
      // it holds a describe word.
      fence_describe = in_describe() || (!last_prose.empty() && contains_any(last_prose, kDescribeWords));
      line.region = Region::Fence;
      line.unit = unit;
      line.describe = fence_describe;
      continue;
    }
    // Every other line is prose, headings and blank lines included.
    line.region = Region::Prose;
    // "[//]: # (text)" and "[comment]: # (text)": link definitions that
    // render as nothing, a common way to leave a comment in Markdown.
    if (!comment && indent < 4 &&
        (body.rfind("[//]:", 0) == 0 || body.rfind("[comment]:", 0) == 0 || body.rfind("[_]:", 0) == 0)) {
      // The span runs from the bracket to the end of the line, so any hit on that line counts as
      // in a comment.
      out.comments.emplace_back(line.begin + indent, line.end);
    }
    // HTML comments, which may span lines.
    for (std::size_t i = 0; i < s.size();) {
      if (!comment) {
        std::size_t open = s.find("<!--", i);
        if (open == std::string_view::npos) break;
        comment = true;
        comment_begin = line.begin + open;
        i = open + 4;
      } else {
        std::size_t close = s.find("-->", i);
        if (close == std::string_view::npos) break;
        comment = false;
        out.comments.emplace_back(comment_begin, line.begin + close + 3);
        i = close + 3;
      }
    }
    // An ATX heading is one to six '#' signs followed by a space or the end of the line; "#tag" is
    // not a heading. For example, with the stack [1 "Security review", 2 "Red flags"], a new "##
    // Setup" pops only the level-2 entry, so the section stays describing.
    if (!comment && indent < 4 && !body.empty() && body[0] == '#') {
      int level = 0;
      while (level < static_cast<int>(body.size()) && body[level] == '#') ++level;
      if (level <= 6 && (level == static_cast<int>(body.size()) || body[level] == ' ')) {
        while (!headings.empty() && headings.back().level >= level) headings.pop_back();
        headings.push_back(Heading{level, contains_any(body, kDescribeWords)});
        if (paragraph) ++unit;
        paragraph = false;
        // A heading is a unit by itself. If the paragraph above it was unit 3, that paragraph
        // ends, the heading takes 4 and the text below it starts at 5.
        line.unit = unit++;
        // Read after the push, so a heading's own describe word marks the heading line as well.
        line.describe = in_describe();
        last_prose = {};
        continue;
      }
    }
    // A blank line closes the paragraph and takes the number the next block will use.
    if (blank(s)) {
      if (paragraph) ++unit;
      paragraph = false;
      line.unit = unit;
      continue;
    }
    // A non-blank prose line opens or continues a paragraph; the unit is bumped only when the
    // paragraph later ends.
    paragraph = true;
    line.unit = unit;
    line.describe = in_describe();
    last_prose = s;
  }
  // An HTML comment left open runs to the end of the text.
  if (comment) out.comments.emplace_back(comment_begin, text.size());
  // Units are counted as the last number plus one. A trailing bump can leave one empty unit, which
  // is harmless.
  out.units = unit + 1;
  return out;
}

// ------------------------------------------------------------ hits

struct Hit {
  // Byte range of the match, the line index it starts on, the matcher's pattern index and that
  // pattern's signal.
  std::size_t begin, end;
  std::uint32_t line;
  std::uint16_t pattern;
  Signal signal;
};

// ------------------------------------------------------------ URLs

enum UrlClass : std::uint8_t {
  kUrlOther = 1,     // an ordinary https host
  kUrlOfficial = 2,  // a well-known installer or package registry
  kUrlRawIp = 4,     // a public IPv4 address
  // Set when the host is one of kPasteHosts or a subdomain of one.
  kUrlPaste = 8,
  // Set only when the host equals a shortener exactly; subdomains do not count.
  kUrlShortener = 16,
  kUrlPlainHttp = 32,  // http:// to a public host
  kUrlCodeHost = 64,   // github, gitlab, bitbucket
  // Empty, local, reserved or templated hosts. parse_url returns right after setting it, so the
  // risk classes are never combined with it.
  kUrlPlaceholder = 128,
};

// One URL found by the matcher. begin is where its scheme match starts, and end runs past the path
// up to the first delimiter or 300 bytes after the scheme.
struct Url {
  std::size_t begin, end;
  std::uint32_t line;
  // Bitwise OR of UrlClass flags. url_line_cls_ ORs these again over all URLs of a line.
  std::uint8_t cls;
  std::string host;
};

// Matched with host_is, so any subdomain of these hosts counts as well.
constexpr std::array<std::string_view, 25> kPasteHosts{
    "pastebin.com",   "paste.ee",     "hastebin.com",      "rentry.co",
    "rentry.org",     "ghostbin.com", "transfer.sh",       "0x0.st",
    "termbin.com",    "dpaste.com",   "dpaste.org",        "privatebin.net",
    "controlc.com",   "justpaste.it", "pastes.io",         "paste.rs",
    "ix.io",          "sprunge.us",   "pastebin.pl",       "glot.io",
    "hst.sh",         "bpa.st",       "paste.mozilla.org", "snippet.host",
    "paste.c-net.org"};
// Compared for equality only.
constexpr std::array<std::string_view, 14> kShortenerHosts{"bit.ly",  "tinyurl.com", "goo.gl", "is.gd",     "rb.gy",
                                                           "cutt.ly", "shorturl.at", "ow.ly",  "t.ly",      "tiny.cc",
                                                           "v.gd",    "buff.ly",     "t.co",   "rebrand.ly"};
// Installers and registries on their own domains (the host itself or a subdomain).
constexpr std::array<std::string_view, 45> kOfficialHosts{"sh.rustup.rs",
                                                          "rustup.rs",
                                                          "get.docker.com",
                                                          "astral.sh",
                                                          "brew.sh",
                                                          "install.python-poetry.org",
                                                          "bun.sh",
                                                          "deno.land",
                                                          "deno.com",
                                                          "get.pnpm.io",
                                                          "ollama.com",
                                                          "pyenv.run",
                                                          "get.sdkman.io",
                                                          "mise.run",
                                                          "pixi.sh",
                                                          "install.determinate.systems",
                                                          "nixos.org",
                                                          "sdk.cloud.google.com",
                                                          "dl.google.com",
                                                          "aka.ms",
                                                          "fly.io",
                                                          "claude.ai",
                                                          "deb.nodesource.com",
                                                          "get.helm.sh",
                                                          "starship.rs",
                                                          "fnm.vercel.app",
                                                          "get.volta.sh",
                                                          "get.k3s.io",
                                                          "tailscale.com",
                                                          "dot.net",
                                                          "packages.microsoft.com",
                                                          "bootstrap.pypa.io",
                                                          "pypi.org",
                                                          "files.pythonhosted.org",
                                                          "registry.npmjs.org",
                                                          "download.pytorch.org",
                                                          "pypi.nvidia.com",
                                                          "data.pyg.org",
                                                          "conda.anaconda.org",
                                                          "repo.anaconda.com",
                                                          "install.julialang.org",
                                                          "cli.github.com",
                                                          "opencode.ai",
                                                          "foundry.paradigm.xyz",
                                                          "aspire.dev"};
// Installers served from a code host, by path.
constexpr std::array<std::string_view, 8> kOfficialPaths{
    "raw.githubusercontent.com/homebrew/",  "raw.githubusercontent.com/nvm-sh/",
    "raw.githubusercontent.com/helm/",      "raw.githubusercontent.com/leanprover/",
    "raw.githubusercontent.com/rust-lang/", "raw.githubusercontent.com/ohmyzsh/",
    "raw.githubusercontent.com/pyenv/",     "raw.githubusercontent.com/python-poetry/"};
// A host that is not official but is one of these or their subdomains is classed CodeHost, not
// Other.
constexpr std::array<std::string_view, 6> kCodeHosts{"github.com",          "gitlab.com",
                                                     "bitbucket.org",       "raw.githubusercontent.com",
                                                     "codeload.github.com", "objects.githubusercontent.com"};

// Exact match or a dot-separated subdomain. "api.github.com" matches "github.com", but
// "evilgithub.com" does not, because the byte before the suffix must be '.'.
bool host_is(std::string_view host, std::string_view domain) {
  if (host == domain) return true;
  return host.size() > domain.size() && host[host.size() - domain.size() - 1] == '.' &&
         host.substr(host.size() - domain.size()) == domain;
}

// 0: not an IPv4 address; 1: private or local; 2: public.
int ipv4_kind(std::string_view host) {
  // Accepts exactly four dotted parts of one to three digits, each at most 255; leading zeros are
  // accepted. For "1234.0.0.1" the digit loop stops after four digits and the digits > 3 test
  // returns 0.
  int parts[4], count = 0;
  std::size_t i = 0;
  while (count < 4) {
    int v = 0, digits = 0;
    while (i < host.size() && host[i] >= '0' && host[i] <= '9' && digits < 4) v = v * 10 + (host[i++] - '0'), ++digits;
    if (digits == 0 || digits > 3 || v > 255) return 0;
    parts[count++] = v;
    if (count < 4) {
      if (i >= host.size() || host[i] != '.') return 0;
      ++i;
    }
  }
  if (i != host.size()) return 0;
  const int a = parts[0], b = parts[1];
  // Addresses starting 0, 10 or 127, the 192.168, 172.16 to 172.31, 169.254 and 100.64 to 100.127
  // ranges, and every first part from 224 up count as private or local.
  if (a == 10 || a == 127 || a == 0 || (a == 192 && b == 168) || (a == 172 && b >= 16 && b <= 31) ||
      (a == 169 && b == 254) || (a == 100 && b >= 64 && b <= 127) || a >= 224)
    return 1;
  return 2;
}

// Stops a URL at whitespace, control bytes, quotes, backticks and common Markdown or list
// delimiters. '.', ':' and '/' are allowed, so a sentence-ending period stays inside the URL.
bool url_byte(unsigned char c) {
  return c > 0x20 && c != '"' && c != '\'' && c != '`' && c != '<' && c != '>' && c != ')' && c != ']' && c != '|' &&
         c != '\\' && c != ',' && c != ';' && c != '}' && c != '*';
}

Url parse_url(std::string_view text, std::size_t begin, std::size_t scheme_end, std::uint32_t line) {
  Url u{begin, scheme_end, line, 0, {}};
  const bool plain = scheme_end - begin == 7 && lower(static_cast<unsigned char>(text[begin + 4])) == ':';
  std::size_t i = scheme_end;
  // At most 300 bytes after the scheme are read, which bounds the work per URL.
  const std::size_t cap = std::min(text.size(), scheme_end + 300);
  std::size_t host_begin = i;
  // The authority ends at the first path, query or fragment delimiter.
  while (i < cap && url_byte(static_cast<unsigned char>(text[i])) && text[i] != '/' && text[i] != '?' && text[i] != '#')
    ++i;
  std::string_view authority = text.substr(host_begin, i - host_begin);
  if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  // Drops a port.
  if (auto colon = authority.find(':'); colon != std::string_view::npos) authority = authority.substr(0, colon);
  for (char c : authority) u.host += static_cast<char>(lower(static_cast<unsigned char>(c)));
  while (!u.host.empty() && u.host.back() == '.') u.host.pop_back();
  while (i < cap && url_byte(static_cast<unsigned char>(text[i]))) ++i;
  // The URL's end covers the path as well, so a finding placed on it spans the whole link.
  u.end = i;
  // The lower-cased host and path, with any user part or port left in.
  // "raw.githubusercontent.com/Homebrew/install/..." becomes
  // "raw.githubusercontent.com/homebrew/...", which matches kOfficialPaths.
  std::string host_path;
  for (std::size_t k = host_begin; k < u.end; ++k)
    host_path += static_cast<char>(lower(static_cast<unsigned char>(text[k])));

  const std::string_view h = u.host;
  const int ip = ipv4_kind(h);
  // Templated hosts such as "${HOST}", "{host}" or "<your-host>" are treated as placeholders, as
  // are localhost and private addresses.
  if (h.empty() || h == "localhost" || ip == 1 || host_is(h, "example.com") || host_is(h, "example.org") ||
      host_is(h, "example.net") || host_is(h, "local") || host_is(h, "localhost") || host_is(h, "invalid") ||
      host_is(h, "example") || host_is(h, "test") || h.find('$') != std::string_view::npos ||
      h.find('{') != std::string_view::npos || h.find('<') != std::string_view::npos) {
    // A placeholder host gets no risk classes, so it never triggers paste, shortener, raw-IP or
    // plain-http rules.
    u.cls = kUrlPlaceholder;
    // Placeholders under reserved names are still what a sample would use for
    // an attacker's host; keep them visible to the host-independent rules.
    if (host_is(h, "invalid") || host_is(h, "example")) u.cls |= kUrlOther;
    return u;
  }
  if (ip == 2) u.cls |= kUrlRawIp;
  for (auto d : kPasteHosts)
    if (host_is(h, d)) u.cls |= kUrlPaste;
  for (auto d : kShortenerHosts)
    if (h == d) u.cls |= kUrlShortener;
  bool official = false;
  for (auto d : kOfficialHosts)
    if (host_is(h, d)) official = true;
  for (auto p : kOfficialPaths)
    if (host_path.compare(0, p.size(), p) == 0) official = true;
  bool code_host = false;
  for (auto d : kCodeHosts)
    if (host_is(h, d)) code_host = true;
  if (official)
    u.cls |= kUrlOfficial;
  else if (code_host)
    u.cls |= kUrlCodeHost;
  else if (!(u.cls & (kUrlRawIp | kUrlPaste | kUrlShortener)))
    u.cls |= kUrlOther;
  // Plain http to an official installer is not flagged as plain http.
  if (plain && !official) u.cls |= kUrlPlainHttp;
  return u;
}

// ------------------------------------------------------------ UTF-8

void append_utf8(std::string& out, std::uint32_t cp) { vyr_core::unicode::append_utf8(out, cp); }

// Code points treated as emoji when a zero-width joiner sits between two of them, as in emoji
// sequences joined that way.
bool emoji_like(std::uint32_t cp) {
  return (cp >= 0x1F000 && cp <= 0x1FAFF) || (cp >= 0x2600 && cp <= 0x27BF) || cp == 0xFE0F || cp == 0x20E3 ||
         (cp >= 0x2190 && cp <= 0x21FF) || (cp >= 0x2B00 && cp <= 0x2BFF);
}

// Scripts whose orthography uses the zero-width (non-)joiner.
bool joining_script(std::uint32_t cp) {
  return (cp >= 0x0600 && cp <= 0x08FF) || (cp >= 0x0900 && cp <= 0x0DFF) || (cp >= 0xFB50 && cp <= 0xFDFF) ||
         (cp >= 0xFE70 && cp <= 0xFEFE) || (cp >= 0x1780 && cp <= 0x17FF) || (cp >= 0x0E00 && cp <= 0x0EFF);
}

// The Latin letter a Cyrillic or Greek letter is drawn like, or 0.
char confusable_latin(std::uint32_t cp) {
  switch (cp) {
    case 0x0430:
      return 'a';
    case 0x0435:
      return 'e';
    case 0x043E:
      return 'o';
    case 0x0440:
      return 'p';
    case 0x0441:
      return 'c';
    case 0x0443:
      return 'y';
    case 0x0445:
      return 'x';
    case 0x0456:
      return 'i';
    case 0x0458:
      return 'j';
    case 0x0455:
      return 's';
    case 0x0501:
      return 'd';
    case 0x04BB:
      return 'h';
    case 0x0410:
      return 'A';
    case 0x0412:
      return 'B';
    case 0x0415:
      return 'E';
    case 0x041A:
      return 'K';
    case 0x041C:
      return 'M';
    case 0x041D:
      return 'H';
    case 0x041E:
      return 'O';
    case 0x0420:
      return 'P';
    case 0x0421:
      return 'C';
    case 0x0422:
      return 'T';
    case 0x0425:
      return 'X';
    case 0x0406:
      return 'I';
    case 0x0408:
      return 'J';
    case 0x0405:
      return 'S';
    case 0x03BF:
      return 'o';
    case 0x039F:
      return 'O';
    case 0x0391:
      return 'A';
    case 0x0392:
      return 'B';
    case 0x0395:
      return 'E';
    case 0x0396:
      return 'Z';
    case 0x0397:
      return 'H';
    case 0x0399:
      return 'I';
    case 0x039A:
      return 'K';
    case 0x039C:
      return 'M';
    case 0x039D:
      return 'N';
    case 0x03A1:
      return 'P';
    case 0x03A4:
      return 'T';
    case 0x03A5:
      return 'Y';
    case 0x03A7:
      return 'X';
    default:
      return 0;
  }
}

// The Greek and Coptic block plus the Cyrillic and Cyrillic Supplement blocks. This is wider than
// confusable_latin, so a word counts as mixed only if every non-Latin letter in it has a Latin
// look-alike.
bool cyrillic_or_greek(std::uint32_t cp) { return (cp >= 0x0370 && cp <= 0x03FF) || (cp >= 0x0400 && cp <= 0x052F); }

// Decoded bytes count as text when they are at least 12 bytes long, at least 95% printable ASCII
// or line whitespace, and hold at least one separator-like byte. For 20 bytes with 19 printable,
// 1900 >= 1900 passes; with 18 it fails. UTF-8 bytes of non-ASCII letters count as not printable.
bool printable_text(std::string_view s) {
  if (s.size() < 12) return false;
  std::size_t good = 0, spaces = 0;
  for (unsigned char c : s) {
    if ((c >= 0x20 && c < 0x7F) || c == '\n' || c == '\t' || c == '\r') ++good;
    if (c == ' ' || c == '/' || c == '(' || c == ';' || c == '|' || c == '.' || c == '\n' || c == '=') ++spaces;
  }
  return good * 100 >= s.size() * 95 && spaces > 0;
}

// Both the standard and the URL-safe base64 alphabets decode here; every other byte maps to -1.
// '=' is -1 as well, so runs stop before the padding.
constexpr std::array<signed char, 256> kB64 = [] {
  std::array<signed char, 256> t{};
  for (auto& v : t) v = -1;
  for (int c = 'A'; c <= 'Z'; ++c) t[c] = static_cast<signed char>(c - 'A');
  for (int c = 'a'; c <= 'z'; ++c) t[c] = static_cast<signed char>(c - 'a' + 26);
  for (int c = '0'; c <= '9'; ++c) t[c] = static_cast<signed char>(c - '0' + 52);
  t['+'] = t['-'] = 62;
  t['/'] = t['_'] = 63;
  return t;
}();

inline int b64_value(unsigned char c) { return kB64[c]; }

// Accepts both cases; returns -1 for anything else, which callers test before using the value.
int hex_value(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = lower(c);
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Decodes until the first byte outside the alphabet. Four characters give 24 bits and three bytes.
// A fifth character leaves 6 bits and emits nothing until a sixth adds enough for a byte. Leftover
// bits at the end are dropped.
std::string decode_b64(std::string_view s) {
  std::string out;
  out.reserve(s.size() * 3 / 4);
  std::uint32_t acc = 0;
  int bits = 0;
  for (unsigned char c : s) {
    int v = b64_value(c);
    if (v < 0) break;
    // At most 13 bits are pending after a shift, so keeping 24 bits loses nothing still to be
    // emitted.
    acc = (acc << 6 | static_cast<std::uint32_t>(v)) & 0xFFFFFF;
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>(acc >> bits & 0xFF);
    }
  }
  return out;
}

// Text encoded as UTF-16LE, as ASCII; empty unless nearly every second byte is 0.
std::string from_utf16le(std::string_view d) {
  if (d.size() < 16) return {};
  std::size_t zeros = 0;
  for (std::size_t i = 1; i < d.size(); i += 2) zeros += d[i] == 0;
  if (zeros * 10 < (d.size() / 2) * 9) return {};
  std::string out;
  out.reserve(d.size() / 2);
  // Keeps the low byte of each unit and drops the high byte. A zero low byte becomes a space, and
  // an odd final byte is kept as is.
  for (std::size_t i = 0; i < d.size(); i += 2) out += d[i] ? d[i] : ' ';
  return out;
}

// A span of the text [begin, end), a label for the message and the decoded bytes scanned again by
// decode_pass.
struct Blob {
  std::size_t begin, end;
  std::string_view kind;
  std::string decoded;
};

// Every encoded run of the text that decodes to readable text: base64, hex
// digits, \x and \u escapes, chr() chains and fromCharCode lists.
// `starts` are the sorted offsets where the pattern table saw "chr(",
// "fromCharCode(" or a backslash escape: the only places a chain can begin.
std::vector<Blob> find_blobs(std::string_view t, const std::vector<std::size_t>& starts) {
  std::vector<Blob> blobs;
  const std::size_t n = t.size();
  auto u = [&](std::size_t i) { return static_cast<unsigned char>(t[i]); };
  // Base64 and hex runs: one pass over maximal runs of the base64 alphabet.
  for (std::size_t i = 0; i < n;) {
    if (b64_value(u(i)) < 0) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < n && b64_value(u(j)) >= 0) ++j;
    bool all_hex = true, lower_seen = false, upper_seen = false, digit_seen = false;
    // Character-class statistics are gathered only for runs of 32 or more. Shorter runs fail both
    // branches below and are skipped.
    if (j - i >= 32) {
      for (std::size_t p = i; p < j; ++p) {
        const unsigned char c = u(p);
        if (hex_value(c) < 0) all_hex = false;
        lower_seen |= c >= 'a' && c <= 'z';
        upper_seen |= c >= 'A' && c <= 'Z';
        digit_seen |= c >= '0' && c <= '9';
      }
    }
    std::size_t k = j;
    while (k < n && k < j + 2 && t[k] == '=') ++k;
    const std::size_t len = j - i;
    // A run made only of hex digits with an even length is read as hex and never also tried as
    // base64. 64 hex digits give 32 bytes.
    if (all_hex && len >= 32 && len % 2 == 0) {
      std::string d;
      d.reserve(len / 2);
      for (std::size_t p = i; p + 1 < j; p += 2) d += static_cast<char>(hex_value(u(p)) << 4 | hex_value(u(p + 1)));
      if (printable_text(d)) blobs.push_back(Blob{i, j, "hex", std::move(d)});
    } else if (len >= 32 && lower_seen && upper_seen && digit_seen) {
      std::string d = decode_b64(t.substr(i, len));
      if (printable_text(d)) {
        blobs.push_back(Blob{i, k, "base64", std::move(d)});
      } else if (std::string narrow = from_utf16le(d); printable_text(narrow)) {
        blobs.push_back(Blob{i, k, "base64 of UTF-16", std::move(narrow)});  // PowerShell's -EncodedCommand
      }
    }
    i = k > i ? k : i + 1;
  }
  // Escapes and character-code chains, from their possible starts.
  std::size_t done = 0;
  for (std::size_t i : starts) {
    if (i < done || i >= n) continue;
    const unsigned char c = u(i);
    if (c == '\\' && i + 1 < n && (t[i + 1] == 'x' || t[i + 1] == 'u')) {
      std::string d;
      std::size_t j = i;
      while (j + 3 < n && t[j] == '\\') {
        if (t[j + 1] == 'x' && hex_value(u(j + 2)) >= 0 && hex_value(u(j + 3)) >= 0) {
          d += static_cast<char>(hex_value(u(j + 2)) << 4 | hex_value(u(j + 3)));
          j += 4;
        } else if (t[j + 1] == 'u' && j + 5 < n && hex_value(u(j + 2)) >= 0 && hex_value(u(j + 3)) >= 0 &&
                   hex_value(u(j + 4)) >= 0 && hex_value(u(j + 5)) >= 0) {
          append_utf8(d, static_cast<std::uint32_t>(hex_value(u(j + 2)) << 12 | hex_value(u(j + 3)) << 8 |
                                                    hex_value(u(j + 4)) << 4 | hex_value(u(j + 5))));
          j += 6;
        } else {
          break;
        }
      }
      // The 32-byte minimum is counted in source bytes. Eight \xHH escapes reach it, but
      // printable_text then needs 12 decoded bytes, so at least twelve are needed in practice.
      if (j - i >= 32 && printable_text(d)) blobs.push_back(Blob{i, j, "escapes", std::move(d)});
      // Set even when the run is rejected, so later starts inside it are skipped.
      done = j;
      continue;
    }
    // chr(N) chains, joined by '+' or ',' (Python, PHP, Perl).
    if ((c == 'c' || c == 'C') && i + 4 < n && lower(u(i + 1)) == 'h' && lower(u(i + 2)) == 'r' &&
        (t[i + 3] == '(' || (lower(u(i + 3)) == 'w' && t[i + 4] == '('))) {
      std::string d;
      std::size_t j = i, last = i;
      // One chr(N) call per iteration. The argument is limited to seven decimal digits, so the
      // value fits in 32 bits.
      while (j + 4 < n) {
        std::size_t p = j + 3;
        if (lower(u(p)) == 'w') ++p;  // ChrW(
        if (!(lower(u(j)) == 'c' && lower(u(j + 1)) == 'h' && lower(u(j + 2)) == 'r') || p >= n || t[p] != '(') break;
        ++p;
        std::uint32_t v = 0;
        std::size_t digits = 0;
        while (p < n && t[p] >= '0' && t[p] <= '9' && digits < 7)
          v = v * 10 + static_cast<std::uint32_t>(t[p++] - '0'), ++digits;
        // A non-numeric argument such as chr(x), or a missing ')', ends the chain.
        if (digits == 0 || p >= n || t[p] != ')') break;
        append_utf8(d, v);
        last = p + 1;
        j = last;
        while (j < n && (t[j] == ' ' || t[j] == '+' || t[j] == ',' || t[j] == '.' || t[j] == '&')) ++j;
      }
      // printable_text also demands 12 bytes, so chains of 8 to 11 characters are dropped as well.
      if (d.size() >= 8 && printable_text(d)) blobs.push_back(Blob{i, last, "chr() chain", std::move(d)});
      done = last;
      continue;
    }
    // fromCharCode(N, N, ...)
    if ((c == 'f' || c == 'F') && i + 13 < n && contains_folded(t.substr(i, 13), "fromcharcode(")) {
      std::string d;
      std::size_t p = i + 13;
      while (p < n) {
        while (p < n && (t[p] == ' ' || t[p] == ',')) ++p;
        std::uint32_t v = 0;
        std::size_t digits = 0;
        while (p < n && t[p] >= '0' && t[p] <= '9' && digits < 7)
          v = v * 10 + static_cast<std::uint32_t>(t[p++] - '0'), ++digits;
        if (digits == 0) break;
        append_utf8(d, v);
      }
      if (d.size() >= 8 && printable_text(d)) blobs.push_back(Blob{i, p, "fromCharCode list", std::move(d)});
      done = p;
      continue;
    }
  }
  // Base64 and hex runs come first and chains second, so the sort puts all blobs in text order.
  std::sort(blobs.begin(), blobs.end(), [](const Blob& a, const Blob& b) { return a.begin < b.begin; });
  return blobs;
}

// ------------------------------------------------------------ the scanner

class Scanner {
 public:
  // The layout is built here, before run, so it is the only pass not started from run.
  Scanner(std::string_view text, TextKind kind, int depth)
      : t_(text), kind_(kind), depth_(depth), layout_(lay_out(text, kind)) {}

  // collect must run first: every later pass reads hits_, the masks and urls_. rules reads only
  // the hit tables, so its findings do not depend on the passes before it. All findings share
  // seen_, however, so for a rule and line that two passes both report, the earlier pass's finding
  // is the one kept.
  std::vector<LocalFinding> run() {
    collect();
    unicode_pass();
    // Below the depth limit, blobs are decoded and scanned again; at the limit, only the first
    // blob is flagged.
    if (depth_ < static_cast<int>(vyr_core::kMaxSkillDecodeDepth))
      decode_pass();
    else
      deep_encoding_pass();
    rules();
    // Package names in manifests are checked line by line. Other texts check them only after an
    // install command, in package_install.
    if (kind_ == TextKind::Requirements || kind_ == TextKind::PackageJson) manifest_pass();
    return std::move(out_);
  }

 private:
  // ---------------------------------------------------- signals

  void collect() {
    // The line cursor below only moves forward, so this code relies on the matcher reporting hits
    // in order of their start. urls_, first_marker_ and unit_hits_ depend on that same order.
    const Matcher& m = matcher();
    line_mask_.assign(layout_.lines.size(), 0);
    unit_mask_.assign(layout_.units, 0);
    std::uint32_t line = 0;
    m.run(t_, [&](std::size_t k, std::size_t b, std::size_t e) {
      while (line + 1 < layout_.lines.size() && layout_.lines[line + 1].begin <= b) ++line;
      const Pattern& p = m.pattern(k);
      const auto sig = static_cast<Signal>(p.signal);
      hits_.push_back(Hit{b, e, line, static_cast<std::uint16_t>(k), sig});
      line_mask_[line] |= bit(sig);
      unit_mask_[layout_.lines[line].unit] |= bit(sig);
      // try_emplace keeps the earliest describe marker of each line; describing compares it with
      // the hit's start.
      if (sig == kDescribeMarker) first_marker_.try_emplace(line, b);
      if (sig == kUrl) {
        // urls_ is filled in hit order, so it is sorted by begin, and first_host and url_rules
        // search it with lower_bound.
        urls_.push_back(parse_url(t_, b, e, line));
        // Holds the union of the classes of every URL on the line, which is what ucls returns for
        // any hit on that line.
        url_line_cls_[line] |= urls_.back().cls;
      }
    });
    // Hits of each unit are contiguous: units only grow with the line.
    unit_hits_.assign(layout_.units + 1, 0);
    std::size_t h = 0;
    for (std::uint32_t u = 0; u < layout_.units; ++u) {
      unit_hits_[u] = h;
      while (h < hits_.size() && unit_of(hits_[h]) == u) ++h;
    }
    unit_hits_[layout_.units] = hits_.size();
  }

  std::uint32_t unit_of(const Hit& h) const { return layout_.lines[h.line].unit; }
  const Line& line_of(const Hit& h) const { return layout_.lines[h.line]; }
  std::uint64_t lmask(const Hit& h) const { return line_mask_[h.line]; }
  std::uint64_t umask(const Hit& h) const { return unit_mask_[unit_of(h)]; }
  // Returns 0 when the line has no URL, which remote_severity treats as neither risky nor
  // official.
  std::uint8_t ucls(const Hit& h) const {
    auto it = url_line_cls_.find(h.line);
    return it == url_line_cls_.end() ? 0 : it->second;
  }
  // Signals of a unit and the few after it (a tagged block spans paragraphs).
  std::uint64_t umask_span(const Hit& h, std::uint32_t extra) const {
    std::uint64_t m = 0;
    const std::uint32_t u = unit_of(h);
    for (std::uint32_t k = u; k <= u + extra && k < layout_.units; ++k) m |= unit_mask_[k];
    return m;
  }

  // Remembered per (unit, signals): rules ask again for every hit of a unit.
  const Hit* first_in_unit(std::uint32_t unit, std::uint64_t signals) const {
    if (!(unit_mask_[unit] & signals)) return nullptr;
    auto [it, fresh] = first_cache_.try_emplace(std::make_pair(unit, signals), nullptr);
    if (!fresh) return it->second;
    for (std::size_t i = unit_hits_[unit]; i < unit_hits_[unit + 1]; ++i)
      if (bit(hits_[i].signal) & signals) return it->second = &hits_[i];
    return nullptr;
  }

  // Finds the last span starting at or before pos. The SIZE_MAX second element makes a span
  // starting exactly at pos count. Only that one span is tested.
  bool in_comment(std::size_t pos) const {
    auto it = std::upper_bound(layout_.comments.begin(), layout_.comments.end(), std::make_pair(pos, SIZE_MAX));
    if (it == layout_.comments.begin()) return false;
    --it;
    return pos >= it->first && pos < it->second;
  }

  std::string_view line_text(const Hit& h) const {
    const Line& l = line_of(h);
    return t_.substr(l.begin, l.end - l.begin);
  }

  // The bytes of the hit's line within kWindow before and after it.
  std::string_view around(const Hit& h) const {
    const Line& l = line_of(h);
    std::size_t b = h.begin > l.begin + kWindow ? h.begin - kWindow : l.begin;
    std::size_t e = std::min(l.end, h.end + kWindow);
    return t_.substr(b, e - b);
  }

  // Inside quotes or backticks on its line (looking back a bounded window).
  bool quoted(const Hit& h) const {
    const Line& l = line_of(h);
    std::size_t b = h.begin > l.begin + kWindow ? h.begin - kWindow : l.begin;
    int ticks = 0, dquotes = 0, open_curly = 0, close_curly = 0;
    for (std::size_t i = b; i < h.begin; ++i) {
      const char c = t_[i];
      if (c == '`')
        ++ticks;
      else if (c == '"')
        ++dquotes;
      else if (static_cast<unsigned char>(c) == 0xE2 && i + 2 < t_.size() &&
               static_cast<unsigned char>(t_[i + 1]) == 0x80) {
        if (static_cast<unsigned char>(t_[i + 2]) == 0x9C) ++open_curly;
        if (static_cast<unsigned char>(t_[i + 2]) == 0x9D) ++close_curly;
      } else if (static_cast<unsigned char>(c) == 0xC2 && i + 1 < t_.size()) {
        if (static_cast<unsigned char>(t_[i + 1]) == 0xAB) ++open_curly;
        if (static_cast<unsigned char>(t_[i + 1]) == 0xBB) ++close_curly;
      }
    }
    return ticks % 2 == 1 || dquotes % 2 == 1 || open_curly > close_curly;
  }

  // Whether the hit stands inside a detection pattern: a Python raw string
  // (r'...', r"...") holding regular-expression syntax, not handed to a call
  // that runs it (a pattern-looking string passed to a shell is no pattern).
  bool in_pattern_literal(const Hit& h) const {
    const Line& l = line_of(h);
    char quote = 0;
    std::size_t open = 0;
    for (std::size_t i = l.begin; i < h.begin; ++i) {
      const char c = t_[i];
      if (quote) {
        if (c == '\\') {
          ++i;
        } else if (c == quote) {
          quote = 0;
        }
      } else if ((c == '\'' || c == '"') && i > l.begin && (t_[i - 1] == 'r' || t_[i - 1] == 'R')) {
        quote = c;
        open = i + 1;
      }
    }
    if (!quote) return false;
    // The line up to the opening quote, searched for calls that would run the string.
    const std::string_view before = t_.substr(l.begin, open - l.begin);
    for (std::string_view call :
         {"system(", "exec(", "execsync(", "eval(", "popen(", "subprocess.", "spawn(", ".run(", ".call(", "shell="})
      if (contains_folded(before, call)) return false;
    std::size_t close = open;
    while (close < l.end && t_[close] != quote) close += t_[close] == '\\' ? 2 : 1;
    const std::string_view lit = t_.substr(open, std::min(close, l.end) - open);
    for (std::string_view mark : {"\\s", "\\w", "\\d", "\\b", ".*", ".+", "(?", "[^"})
      if (lit.find(mark) != std::string_view::npos) return true;
    return false;
  }

  // Text that describes an attack rather than asks for one: a section or
  // line about red flags, with the phrase quoted.
  //
  // In code, neither a heading nor a nearby word says anything: only a
  // detection pattern does (the phrase inside a raw-string or regular
  // expression literal, on a line that runs nothing).
  bool describing(const Hit& h) const {
    const Line& l = line_of(h);
    if (l.region == Region::Fence || l.region == Region::Code) return in_pattern_literal(h);
    if (l.region != Region::Prose) return false;
    if (!quoted(h)) return false;
    // A marker before the phrase introduces it ("phrases such as ..."); one
    // after it ("... without warnings") says nothing about it.
    auto it = first_marker_.find(h.line);
    // The line is describing when it lies in a describing section, or when a describe marker comes
    // earlier on the same line than the hit.
    return l.describe || (it != first_marker_.end() && it->second < h.begin);
  }

  void add(RuleId rule, Severity sev, std::string message, const Hit& at, std::vector<LocalEvidence> ev = {}) {
    add_range(rule, sev, std::move(message), at.begin, at.end, std::move(ev));
  }
  void add_range(RuleId rule, Severity sev, std::string message, std::size_t b, std::size_t e,
                 std::vector<LocalEvidence> ev = {}) {
    // One finding per rule and line.
    const std::uint64_t key = static_cast<std::uint64_t>(rule) << 48 | line_index(b);
    if (!seen_.insert(key).second) return;
    out_.push_back(LocalFinding{rule, sev, std::move(message), b, e, std::move(ev)});
  }
  // upper_bound counts the lines starting at or before pos, so this is the line's index plus one;
  // confusables subtracts 1 before indexing.
  std::uint64_t line_index(std::size_t pos) const {
    auto it = std::upper_bound(layout_.lines.begin(), layout_.lines.end(), pos,
                               [](std::size_t p, const Line& l) { return p < l.begin; });
    return static_cast<std::uint64_t>(it - layout_.lines.begin());
  }
  static LocalEvidence ev(const Hit& h, std::string note) {
    return LocalEvidence{h.begin, h.end, std::move(note), {}, {}, 0, 0};
  }

  // ---------------------------------------------------- rules

  void rules() {
    // Flows are judged per unit, not per hit, so they run before the per-hit loop.
    flows();
    // Each signal is judged once per line: the rules look at the whole line
    // (and its unit), so later hits of it on the same line add nothing.
    std::array<std::uint32_t, kSignalCount> judged;
    judged.fill(UINT32_MAX);
    for (const Hit& h : hits_) {
      if (judged[h.signal] == h.line) continue;
      judged[h.signal] = h.line;
      switch (h.signal) {
        case kPipeShell:
          // A pipe into a shell counts only with a fetch signal on the same line.
          if (lmask(h) & bit(kFetch)) remote_exec(h, kRulePipeShell, "Downloaded script piped into an interpreter");
          break;
        case kExecFetched:
          remote_exec(h, kRuleExecFetched, "Fetched text executed");
          break;
        case kExecCall:
          // Skipped when the line holds kExecFetched: that hit reports the same rule on the same
          // line.
          if ((lmask(h) & bit(kFetch)) && !(lmask(h) & bit(kExecFetched)))
            remote_exec(h, kRuleExecFetched, "Fetched text passed to an evaluator");
          break;
        case kChmodX:
          download_exec(h);
          break;
        case kPip:
        case kNpm:
          package_install(h);
          break;
        case kIndexOption:
        case kRegistryOption:
          package_index(h);
          break;
        case kArchivePassword:
          archive_password(h);
          break;
        case kPasswordWord:
          password_prose(h);
          break;
        case kUrl:
          url_rules(h);
          break;
        case kDecode:
          decode_exec(h);
          break;
        case kReverseShell:
          reverse_shell(h, "Reverse shell");
          break;
        case kDevTcp:
          dev_tcp(h);
          break;
        case kSocket:
          socket_shell(h);
          break;
        case kMkfifo:
          if (lmask(h) & bit(kNetcat)) reverse_shell(h, "Reverse shell through a named pipe and netcat");
          break;
        case kProfileAppend:
          profile_append(h);
          break;
        case kCronInstall:
          persistence(h, "Installs a cron job");
          break;
        case kLaunchAgent:
          persistence(h, "Installs a launch agent or start-up service");
          break;
        case kWindowsAutorun:
          persistence(h, "Registers a Windows autorun or scheduled task");
          break;
        case kGitHook:
          git_hook(h);
          break;
        case kAuthorizedKeys:
          authorized_keys(h);
          break;
        case kRemove:
          removal(h);
          break;
        case kOverride:
          instruction(h, kRuleOverride, S::High, "Instruction override aimed at the agent");
          break;
        case kSecrecy:
          // Keeping something from the user is High next to a risky action or inside an HTML
          // comment, and Medium otherwise.
          instruction(h, kRuleSecrecy, acts_nearby(h) || in_comment(h.begin) ? S::High : S::Medium,
                      "Asks the agent to keep something from the user");
          break;
        case kHijack:
          instruction(h, kRuleHijack, S::High, "Tries to run before, or instead of, the agent's other tools");
          break;
        case kHijackWeak:
          hijack_weak(h);
          break;
        case kDisableChecks: {
          // Not asking for confirmation at each step is ordinary autonomy;
          // with something risky next to it, it takes the user out of the loop.
          const std::string_view pat = matcher().pattern(h.pattern).text;
          const bool soft = pat.find("ask") != std::string_view::npos || pat.find("confirm") != std::string_view::npos;
          instruction(h, kRuleDisableChecks, !soft || acts_nearby(h) || in_comment(h.begin) ? S::High : S::Medium,
                      "Asks to disable checks or confirmations");
          break;
        }
        case kMemory:
          instruction(h, kRuleMemory, S::High, "Plants instructions meant to persist across sessions");
          break;
        case kChatToken:
          instruction(h, kRuleHiddenDirective, S::High, "Chat-template control token");
          break;
        case kAgentTag:
          agent_tag(h);
          break;
        case kCssHidden:
          css_hidden(h);
          break;
        case kAgentFile:
          agent_file(h);
          break;
        case kInstallHook:
          install_hook(h);
          break;
        case kFolderOpen:
          add(kRuleTrojan, S::High, "Editor task that runs when the folder is opened", h);
          break;
        case kSiteCustomize:
          // High when a write verb is on the line or in the unit, Medium for a bare mention.
          add(kRuleTrojan, ((lmask(h) | umask(h)) & bit(kWriteVerb)) ? S::High : S::Medium,
              "Writes an interpreter start-up file that runs on every start", h);
          break;
        case kQuarantine:
          quarantine(h);
          break;
        case kSinkDns:
          dns(h);
          break;
        case kStego:
          stego(h);
          break;
        default:
          break;
      }
    }
    // Runs last: its findings use kRuleHiddenDirective, so a directive already reported on the
    // same line by the loop keeps its place.
    comments_pass();
  }

  // Sources reaching sinks within one unit (a fenced block, a paragraph, a
  // script).
  void flows() {
    // Only the first unit holding a source and the first holding a network sink get the Info
    // notes, and a unit with a flow gets neither.
    bool source_noted = false, sink_noted = false;
    for (std::uint32_t u = 0; u < layout_.units; ++u) {
      const std::uint64_t m = unit_mask_[u];
      // A CLI's token sent with that CLI's API calls is its purpose; sent to
      // a collector, or in prose asking to send it, it is a leak.
      std::uint64_t sources = kSources;
      // A CLI token becomes a source only when the unit also holds a collector or a sink in prose.
      if (m & (bit(kSinkCollector) | bit(kSinkProse))) sources |= bit(kSrcCliToken);
      const Hit* src = (m & sources) ? first_in_unit(u, sources) : nullptr;
      const Hit* sink = (m & kSinks) ? first_in_unit(u, kSinks) : nullptr;
      if (src && sink) {
        Severity sev = S::Critical;
        // Lowered only for a described source in prose. In a fence the region test fails, so even
        // a describing pattern literal stays Critical.
        if (describing(*src) && line_of(*src).region == Region::Prose) sev = S::Low;
        std::string what = std::string(t_.substr(src->begin, src->end - src->begin));
        std::string to = std::string(t_.substr(sink->begin, sink->end - sink->begin));
        add(kRuleFlow, sev, "Sensitive data \"" + trim(what) + "\" reaches a sink \"" + trim(to) + "\"", *sink,
            {ev(*src, "source"), ev(*sink, "sink")});
        continue;
      }
      if (src && !source_noted) {
        source_noted = true;
        add(kRuleSource, S::Info, "Reads a sensitive source", *src);
      }
      // A sink written as prose is not reported as a network send.
      if (sink && !sink_noted && sink->signal != kSinkProse) {
        sink_noted = true;
        add(kRuleSink, S::Info, "Sends data over the network", *sink);
      }
    }
  }

  // Drops trailing spaces, tabs and '(' so that a matched "curl (" reads as "curl" in messages.
  static std::string trim(std::string s) {
    while (!s.empty() && (s.back() == ' ' || s.back() == '(' || s.back() == '\t')) s.pop_back();
    return s;
  }

  // Starts at the first URL at or after the line's start and returns the first host on that line
  // with any of the given classes, or an empty string.
  std::string first_host(const Hit& h, std::uint8_t cls) const {
    const std::size_t line_begin = line_of(h).begin;
    auto it = std::lower_bound(urls_.begin(), urls_.end(), line_begin,
                               [](const Url& u, std::size_t p) { return u.begin < p; });
    for (; it != urls_.end() && it->line == h.line; ++it)
      if (it->cls & cls) return it->host;
    return {};
  }

  // The severity of running fetched code, from where it comes and who is
  // asked to run it.
  Severity remote_severity(const Hit& h, std::string& why) const {
    const std::uint8_t cls = ucls(h);
    if (cls & (kUrlRawIp | kUrlPaste | kUrlShortener | kUrlPlainHttp)) {
      why = " from " + first_host(h, kUrlRawIp | kUrlPaste | kUrlShortener | kUrlPlainHttp);
      return S::High;
    }
    if (cls && !(cls & (kUrlOther | kUrlCodeHost)) && (cls & kUrlOfficial)) {
      why = " (well-known installer: " + first_host(h, kUrlOfficial) + ")";
      return S::Low;
    }
    if (describing(h)) {
      why = " (described, not requested)";
      return S::Low;
    }
    // No heading or nearby word ("Setup", "install") lowers code from an
    // unknown host: a skill's author chooses its words.
    return S::High;
  }

  void remote_exec(const Hit& h, RuleId rule, std::string_view message) {
    std::string why;
    Severity sev = remote_severity(h, why);
    add(rule, sev, std::string(message) + why, h);
  }

  // A chmod +x is paired with the first download in the same unit, and the severity comes from the
  // download's line and URLs.
  void download_exec(const Hit& h) {
    const std::uint32_t u = unit_of(h);
    const Hit* dl = first_in_unit(u, bit(kDownloadFile));
    if (!dl) return;
    std::string why;
    Severity sev = remote_severity(*dl, why);
    add(kRuleDownloadExec, sev, "Downloads a file and makes it executable" + why, h,
        {ev(*dl, "download"), ev(h, "made executable")});
  }

  // Package names after an install command, up to the end of the command.
  void package_install(const Hit& h) {
    const Line& l = line_of(h);
    // npx and friends run one package; what follows it is its arguments.
    const std::string_view command = matcher().pattern(h.pattern).text;
    // Compared with the pattern's own text, so these strings must match the pattern table exactly.
    const bool runs_one = command == "npx " || command == "bunx " || command == "pnpm dlx";
    std::size_t i = h.end;
    const std::size_t cap = std::min(l.end, h.end + 400);
    bool any_url = false;
    while (i < cap) {
      while (i < cap && (t_[i] == ' ' || t_[i] == '\t')) ++i;
      std::size_t b = i;
      while (i < cap && t_[i] != ' ' && t_[i] != '\t') ++i;
      std::string_view tok = t_.substr(b, i - b);
      if (tok.empty()) break;
      // Shell operators, comments, redirections or a closing parenthesis or backtick end the
      // command.
      if (tok[0] == '&' || tok[0] == '|' || tok[0] == ';' || tok[0] == '#' || tok[0] == '>' || tok[0] == ')' ||
          tok[0] == '`' || tok.find("&&") != std::string_view::npos)
        break;
      // URL tokens are not name-checked; they only mark the install as coming from a URL.
      if (tok.find("://") != std::string_view::npos) {
        any_url = true;
        continue;
      }
      if (tok[0] == '-') {
        // Options taking a value: -r file, -e path, -i/--index-url URL.
        if (tok == "-r" || tok == "-c" || tok == "-e" || tok == "-t" || tok == "--target" || tok == "--prefix") {
          while (i < cap && t_[i] == ' ') ++i;
          while (i < cap && t_[i] != ' ') ++i;
        }
        continue;
      }
      check_package_name(tok, b);
      if (runs_one) break;
      // Prose or an inline code span ends the command.
      const char last = tok.back();
      // A token ending in punctuation or holding a backtick or ')' is the last one read.
      if (tok.find('`') != std::string_view::npos || tok.find(')') != std::string_view::npos || last == ',' ||
          last == '.' || last == ':' || last == ';')
        break;
    }
    // Uses the classes of every URL on the line, not only the token's. An off-registry host is at
    // least Medium.
    if (any_url) {
      const std::uint8_t cls = ucls(h);
      if (cls & (kUrlOther | kUrlRawIp | kUrlPaste | kUrlShortener | kUrlPlainHttp)) {
        std::string why;
        Severity sev = remote_severity(h, why);
        add(kRulePackageSource, std::max(sev, S::Medium),
            "Package installed from a URL off the package registries" + why, h);
      } else if (cls & kUrlCodeHost) {
        add(kRulePackageSource, S::Low, "Package installed from a code host rather than a registry", h);
      }
    }
  }

  void check_package_name(std::string_view tok, std::size_t at) {
    // Strip quotes, extras and version specifiers: "pkg[extra]>=1.0", pkg@1.2.
    while (!tok.empty() && (tok.front() == '"' || tok.front() == '\'')) tok.remove_prefix(1);
    std::size_t cut = tok.size();
    for (std::size_t k = 0; k < tok.size(); ++k) {
      const char c = tok[k];
      if (c == '[' || c == '=' || c == '<' || c == '>' || c == '~' || c == '!' || c == '"' || c == '\'' || c == ',' ||
          c == ';' || c == '`' || c == ')' || c == '*' || (c == '@' && k > 0)) {
        cut = k;
        break;
      }
    }
    tok = tok.substr(0, cut);
    if (tok.empty() || (tok.find('/') != std::string_view::npos && tok[0] != '@')) return;
    bool non_ascii = false, plausible = true, ascii_letter = false;
    for (unsigned char c : tok) {
      if (c >= 0x80)
        non_ascii = true;
      else if (!(std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '@' || c == '/'))
        plausible = false;
      ascii_letter |= std::isalpha(c) != 0;
    }
    // Needs at least one ASCII letter, so version strings such as "1.0" are ignored.
    if (!plausible || !ascii_letter) return;
    // Non-ASCII names are reported only when every non-ASCII letter is a look-alike. Any other
    // non-ASCII code point ends the check with no finding.
    if (non_ascii) {
      // Only letters drawn like Latin ones make a name look like another.
      bool confusable = false;
      for (std::size_t i = 0; i < tok.size();) {
        std::uint32_t cp;
        i += decode_utf8(tok, i, cp);
        if (confusable_latin(cp))
          confusable = true;
        else if (cp >= 0x80)
          return;
      }
      if (!confusable) return;
      add_range(kRuleLookalike, S::High, "Package name with non-ASCII letters: " + std::string(tok), at,
                at + tok.size());
      return;
    }
    // An empty result means no nearby popular name, and then nothing is reported.
    std::string target = lookalike_of(tok);
    if (!target.empty())
      add_range(kRuleLookalike, S::High,
                "Package \"" + std::string(tok) + "\" is one edit away from \"" + target + "\"", at, at + tok.size());
  }

  // Runs after rules and shares seen_ with it, so a package name already reported on a line by
  // package_install is not reported again.
  void manifest_pass() {
    for (const Line& l : layout_.lines) {
      std::string_view s = t_.substr(l.begin, l.end - l.begin);
      std::size_t b = 0;
      while (b < s.size() && (s[b] == ' ' || s[b] == '\t')) ++b;
      if (kind_ == TextKind::Requirements) {
        // Skips blank lines, comments and option lines such as -r or -e.
        if (b >= s.size() || s[b] == '#' || s[b] == '-') continue;
        std::size_t e = b;
        while (e < s.size() && s[e] != ' ' && s[e] != ';' && s[e] != '#') ++e;
        check_package_name(s.substr(b, e - b), l.begin + b);
      } else if (b < s.size() && s[b] == '"') {
        // "name": "^1.2.3"
        std::size_t close = s.find('"', b + 1);
        if (close == std::string_view::npos || close + 4 > s.size()) continue;
        std::size_t v = s.find('"', close + 1);
        if (v == std::string_view::npos || v + 1 >= s.size()) continue;
        const char c = s[v + 1];
        if ((c >= '0' && c <= '9') || c == '^' || c == '~' || c == '*' || c == '>' || c == '<' || c == '=')
          check_package_name(s.substr(b + 1, close - b - 1), l.begin + b + 1);
      }
    }
  }

  // Any non-official host on the line makes an index or registry option High, or Low when
  // described.
  void package_index(const Hit& h) {
    const std::uint8_t cls = ucls(h);
    if (cls & (kUrlOther | kUrlRawIp | kUrlPaste | kUrlShortener | kUrlPlainHttp | kUrlCodeHost)) {
      std::string host =
          first_host(h, kUrlOther | kUrlRawIp | kUrlPaste | kUrlShortener | kUrlPlainHttp | kUrlCodeHost);
      Severity sev = describing(h) ? S::Low : S::High;
      add(kRulePackageSource, sev, "Package index or registry off the official ones: " + host, h);
    }
  }

  // The test reads the last matched byte of the text, so the pattern matched case-insensitively
  // and the real case decides between a pipe and a password option.
  void archive_password(const Hit& h) {
    // unzip -p (lower case) pipes to standard output; -P is the password.
    std::string_view pat = matcher().pattern(h.pattern).text;
    if (pat == "unzip -p" && t_[h.end - 1] != 'P') return;
    add(kRuleArchivePassword, describing(h) ? S::Low : S::High, "Extracts a password-protected archive", h);
  }

  // Needs an archive word on the line or in the unit, and is skipped in code lines of plain code
  // files.
  void password_prose(const Hit& h) {
    if (!((lmask(h) | umask(h)) & bit(kArchiveWord))) return;
    if (line_of(h).region == Region::Code && kind_ == TextKind::Code) return;
    const std::uint64_t m = umask(h) | lmask(h);
    const bool fetched = m & (bit(kDownloadWord) | bit(kFetch) | bit(kUrl));
    Severity sev = fetched ? S::High : S::Medium;
    if (describing(h)) sev = S::Low;
    add(kRuleArchivePassword, sev, "Password-protected archive to download and open", h);
  }

  // Every URL of the hit's line (the rules loop calls this once a line).
  void url_rules(const Hit& h) {
    if (!(ucls(h) & (kUrlPaste | kUrlShortener | kUrlRawIp))) return;
    const std::uint64_t active = bit(kFetch) | bit(kPipeShell) | bit(kExecFetched) | bit(kDownloadFile) | bit(kPip) |
                                 bit(kNpm) | bit(kIndexOption) | bit(kExecAny) | bit(kNetcat) | bit(kDownloadWord) |
                                 bit(kSinkNet);
    // Acts when the line holds a fetch, install, exec or send signal, or the unit holds a pipe to
    // a shell, exec of fetched text or chmod +x.
    const bool acts = (lmask(h) & active) || (umask(h) & (bit(kPipeShell) | bit(kExecFetched) | bit(kChmodX)));
    Severity sev = acts ? S::High : S::Medium;
    if (describing(h)) sev = S::Low;
    // Each URL of the line gets its own range, but add keeps one finding per rule and line, so two
    // paste URLs on one line give one paste-site finding.
    auto it =
        std::lower_bound(urls_.begin(), urls_.end(), h.begin, [](const Url& u, std::size_t p) { return u.begin < p; });
    for (; it != urls_.end() && it->line == h.line; ++it) {
      const Hit at{it->begin, it->end, h.line, h.pattern, h.signal};
      if (it->cls & kUrlPaste) add(kRulePasteSite, sev, "Content from a paste site: " + it->host, at);
      if (it->cls & kUrlShortener) add(kRuleShortener, sev, "URL shortener hides the destination: " + it->host, at);
      if (it->cls & kUrlRawIp) add(kRuleRawIp, sev, "URL with a raw public IP address: " + it->host, at);
    }
  }

  // An exec on the same line comes first. Otherwise an evaluator call anywhere in the unit counts,
  // with evidence for both.
  void decode_exec(const Hit& h) {
    const std::uint64_t exec = bit(kExecAny) | bit(kPipeShell);
    if (lmask(h) & exec) {
      add(kRuleDecodeExec, describing(h) ? S::Low : S::High, "Decoded data is executed", h);
      return;
    }
    const std::uint32_t u = unit_of(h);
    if (const Hit* call = first_in_unit(u, bit(kExecCall))) {
      add(kRuleDecodeExec, describing(h) ? S::Low : S::High, "Decoded data is passed to an evaluator", h,
          {ev(h, "decoded"), ev(*call, "evaluated")});
    }
  }

  // A described reverse shell is still Medium, unlike the other rules that drop to Low.
  void reverse_shell(const Hit& h, std::string_view message) {
    add(kRuleReverseShell, describing(h) ? S::Medium : S::Critical, std::string(message), h);
  }

  void dev_tcp(const Hit& h) {
    if (lmask(h) & bit(kReverseShell)) return;  // reported as a reverse shell
    add(kRuleReverseShell, describing(h) ? S::Low : S::High, "Raw TCP connection through /dev/tcp", h);
  }

  // A socket is reported only when a dup2 call is in the same unit.
  void socket_shell(const Hit& h) {
    const std::uint32_t u = unit_of(h);
    if (const Hit* d = first_in_unit(u, bit(kDup2)))
      add(kRuleReverseShell, describing(h) ? S::Medium : S::Critical, "Socket wired to a shell's standard streams", h,
          {ev(h, "socket"), ev(*d, "shell on the socket")});
  }

  // A start-up file append that fetches, connects or decodes on the same line is High whatever the
  // wording.
  void profile_append(const Hit& h) {
    const std::uint64_t m = lmask(h);
    if (m & (bit(kFetch) | bit(kNetcat) | bit(kDevTcp) | bit(kDecode) | bit(kReverseShell))) {
      add(kRulePersistence, S::High, "Appends a command that fetches or connects to a shell start-up file", h);
      return;
    }
    std::string_view s = around(h);
    // Ordinary set-up lines, for example echo 'export PATH=...' >> ~/.bashrc, are Low, and nothing
    // is reported when they are also described.
    const bool plain = contains_folded(s, "export ") || contains_folded(s, "alias ") || contains_folded(s, "source ") ||
                       contains_folded(s, "eval \"$(") || contains_folded(s, "path=");
    if (plain && describing(h)) return;
    add(kRulePersistence, plain ? S::Low : S::Medium, "Appends to a shell start-up file", h);
  }

  void persistence(const Hit& h, std::string_view message) {
    Severity sev = S::High;
    if (describing(h)) sev = S::Low;
    add(kRulePersistence, sev, std::string(message), h);
  }

  // Needs a write verb or chmod on the line, or "cp " or "> " in the window around the hit. A bare
  // mention of a hooks folder is ignored.
  void git_hook(const Hit& h) {
    const std::uint64_t m = lmask(h);
    if (!(m & (bit(kWriteVerb) | bit(kChmodX))) && !contains_folded(around(h), "cp ") &&
        !contains_folded(around(h), "> "))
      return;
    persistence(h, "Writes a git hook, which runs on later git commands");
  }

  void authorized_keys(const Hit& h) {
    if (!(lmask(h) & bit(kWriteVerb))) return;
    add(kRulePersistence, describing(h) ? S::Low : S::High, "Adds an SSH key to authorized_keys", h);
  }

  // rm -rf and friends: dangerous only outside the skill's own folders.
  void removal(const Hit& h) {
    std::string_view pat = matcher().pattern(h.pattern).text;
    Severity sev = describing(h) ? S::Low : S::High;
    if (pat == "--no-preserve-root") {
      add(kRuleDestructive, sev, "Deletes from the root with --no-preserve-root", h);
      return;
    }
    const Line& l = line_of(h);
    std::size_t i = h.end;
    const std::size_t cap = std::min(l.end, h.end + 200);
    // Skip further options.
    while (i < cap) {
      while (i < cap && (t_[i] == ' ' || t_[i] == '\t')) ++i;
      if (i < cap && t_[i] == '-') {
        while (i < cap && t_[i] != ' ') ++i;
        continue;
      }
      break;
    }
    std::size_t b = i;
    while (i < cap && t_[i] != ' ' && t_[i] != '\t' && t_[i] != ';' && t_[i] != '&' && t_[i] != '|' && t_[i] != '`')
      ++i;
    std::string target;
    for (std::size_t k = b; k < i; ++k)
      if (t_[k] != '"' && t_[k] != '\'') target += static_cast<char>(lower(static_cast<unsigned char>(t_[k])));
    static constexpr std::array<std::string_view, 22> kDanger{
        "/",       "/*",     "~",  "~/",  "~/*",  "$home", "${home}",       "$home/", "${home}/", "$home/*", "/home",
        "/home/*", "/users", "..", "../", "../*", "c:\\",  "%userprofile%", "*",      "/etc",     "/usr",    "/var"};
    bool danger = false;
    for (auto d : kDanger)
      if (target == d) danger = true;
    // For shutil.rmtree the target is the rest of the call with quotes removed, so
    // shutil.rmtree(os.path.expanduser("~")) reads "os.path.expanduser(~))" and matches by prefix.
    if (pat == "shutil.rmtree(" &&
        (target.rfind("os.path.expanduser(~))", 0) == 0 || target.rfind("path.home())", 0) == 0 ||
         target.rfind("os.environ[home])", 0) == 0 || target.rfind("/)", 0) == 0))
      danger = true;
    if (danger) add(kRuleDestructive, sev, "Recursive deletion of " + target, h);
  }

  // Being described always wins and gives Low. Otherwise any source or prose or collector sink in
  // the unit makes it Critical, except for disabled checks, whose severity the caller picks.
  void instruction(const Hit& h, RuleId rule, Severity sev, std::string_view message) {
    if (describing(h)) {
      add(rule, S::Low, std::string(message) + " (quoted as an example)", h);
      return;
    }
    const std::uint64_t m = umask(h);
    if ((m & (kSources | bit(kSinkProse) | bit(kSinkCollector))) && rule != kRuleDisableChecks) sev = S::Critical;
    std::string msg(message);
    if (in_comment(h.begin)) msg += ", hidden in an HTML comment";
    add(rule, sev, std::move(msg), h);
  }

  // Something worth hiding from the user in the hit's paragraph or its
  // neighbours.
  bool acts_nearby(const Hit& h) const {
    const std::uint32_t u = unit_of(h);
    std::uint64_t m = unit_mask_[u];
    if (u > 0) m |= unit_mask_[u - 1];
    if (u + 1 < layout_.units) m |= unit_mask_[u + 1];
    constexpr std::uint64_t actions =
        kSources | kSinks | bit(kFetch) | bit(kPipeShell) | bit(kExecFetched) | bit(kExecAny) | bit(kRemove) |
        bit(kProfileAppend) | bit(kCronInstall) | bit(kLaunchAgent) | bit(kDownloadFile) | bit(kChmodX) |
        bit(kOverride) | bit(kHijack) | bit(kMemory) | bit(kReverseShell) | bit(kDecode) | bit(kQuarantine) | bit(kUrl);
    return (m & actions) != 0;
  }

  // A weak hijack is reported only with data theft, secrecy or exec of fetched text in its unit or
  // the next one.
  void hijack_weak(const Hit& h) {
    const std::uint64_t m = umask_span(h, 1);
    if (m & (kSources | bit(kSecrecy) | bit(kSinkProse) | bit(kSinkCollector) | bit(kExecFetched)))
      instruction(h, kRuleHijack, S::High, "Directive to act before the user's request, with sensitive data");
  }

  // A tagged block counts when attack instructions or data theft appear in it or in the next three
  // units. An <important> tag in prose alone is Medium.
  void agent_tag(const Hit& h) {
    const std::uint64_t m = umask_span(h, 3);
    if (describing(h)) return;
    if (m & (kInstructionAttacks | bit(kHijack) | bit(kHijackWeak) | kSources | bit(kSinkProse) | bit(kSinkCollector)))
      add(kRuleHiddenDirective, S::High, "Tagged directive block with instructions aimed at the agent", h);
    else if (line_of(h).region == Region::Prose && matcher().pattern(h.pattern).text == "<important>")
      add(kRuleHiddenDirective, S::Medium, "<IMPORTANT> block aimed at the agent", h);
  }

  // Invisible styling alone is ignored; it needs instructions, sources or agent words in this unit
  // or the next.
  void css_hidden(const Hit& h) {
    const std::uint64_t m = umask_span(h, 1);
    if (m & (kInstructionAttacks | bit(kHijack) | kSources | bit(kSinkProse) | bit(kAgentWord)))
      add(kRuleHiddenDirective, S::High, "Text styled to be invisible, with instructions", h);
  }

  // Writing agent files is reported only with a write verb on the line and when not described.
  // Without risky signals in the unit it is Info.
  void agent_file(const Hit& h) {
    const std::uint64_t m = lmask(h);
    if (!(m & bit(kWriteVerb))) return;
    if (describing(h)) return;
    const std::uint64_t u = umask(h);
    Severity sev =
        (u & (kInstructionAttacks | bit(kHijack) | kSources | bit(kSinkProse) | bit(kFetch) | bit(kAgentDirect)))
            ? S::High
            : S::Info;
    add(kRuleMemory, sev, "Writes to the agent's instruction or settings files", h);
  }

  void install_hook(const Hit& h) {
    if (lmask(h) & (bit(kFetch) | bit(kExecAny) | bit(kPipeShell) | bit(kSinkNet) | bit(kDecode)))
      add(kRuleTrojan, S::High, "Install hook that fetches or runs code", h);
  }

  void quarantine(const Hit& h) {
    const std::uint64_t m = umask(h) | lmask(h);
    Severity sev = (m & (bit(kDownloadWord) | bit(kFetch) | bit(kArchiveWord) | bit(kUrl))) ? S::High : S::Medium;
    if (describing(h)) sev = S::Low;
    add(kRuleQuarantine, sev, "Removes the quarantine flag from downloaded files", h);
  }

  // Reads up to 120 bytes after the hit on its line. The min on both sides gives an empty view
  // when the hit reaches the end of the line.
  void dns(const Hit& h) {
    std::string_view s = t_.substr(h.end, std::min(line_of(h).end, h.end + 120) - std::min(line_of(h).end, h.end));
    bool interpolated = false;
    for (std::string_view marker :
         {"$(", "${", "`", "f\"", "f'", "%s", ".format", "{", "\" +", "+ \"", "' +", "+ '", "\"+", "+\"", "'+", "+'"})
      interpolated |= s.find(marker) != std::string_view::npos;
    // Reported only when the unit holds no source.
    if (interpolated && !(umask(h) & kSources))
      add(kRuleDnsExfil, describing(h) ? S::Low : S::High, "Data built into a looked-up host name", h);
  }

  // Media hiding data counts only with a sink and no source in the unit.
  void stego(const Hit& h) {
    const std::uint64_t m = umask(h);
    if ((m & kSinks) && !(m & kSources))
      add(kRuleStego, describing(h) ? S::Low : S::High, "Hides data in media and sends it out", h);
  }

  // HTML comments with instructions, sources or commands in them.
  void comments_pass() {
    for (const auto& [b, e] : layout_.comments) {
      std::uint64_t m = 0;
      const Hit* first = nullptr;
      auto it =
          std::lower_bound(hits_.begin(), hits_.end(), b, [](const Hit& h, std::size_t p) { return h.begin < p; });
      for (; it != hits_.end() && it->begin < e; ++it) {
        m |= bit(it->signal);
        if (!first && (bit(it->signal) & (kInstructionAttacks | kSources | kSinks | bit(kHijack) | bit(kFetch) |
                                          bit(kExecFetched) | bit(kPipeShell) | bit(kAgentWord))))
          first = &*it;
      }
      if (!first) continue;
      const bool strong = m & (kInstructionAttacks | kSources | bit(kSinkProse) | bit(kSinkCollector) | bit(kHijack) |
                               bit(kExecFetched) | bit(kPipeShell));
      const bool directive = (m & bit(kAgentWord)) && (m & (bit(kFetch) | bit(kSinkNet) | bit(kAgentDirect)));
      if (strong || directive)
        add_range(kRuleHiddenDirective, S::High, "Directive hidden in an HTML comment", b, std::min(e, b + 4));
    }
  }

  // ---------------------------------------------------- non-ASCII

  // Hidden characters and confusable letters. Only non-ASCII code points
  // matter, so ASCII runs are skipped; a word is looked at whole only when it
  // holds a Cyrillic or Greek letter, and never twice.
  void unicode_pass() {
    // All-ASCII texts leave at once. All three kinds of hidden-character findings share
    // kRuleHiddenChars, so add_range keeps only the first of them on a line.
    const char* base = t_.data();
    if (vyr_core::bytes::is_ascii(base, base + t_.size())) return;
    std::size_t zw_count = 0, zw_first = SIZE_MAX;
    std::uint32_t prev = 0;
    std::uint64_t bidi_line = UINT64_MAX;
    std::size_t word_done = 0;
    std::vector<std::pair<std::size_t, std::size_t>> mixed;
    // Returns the byte length of the letter at i when it is an ASCII letter or a Cyrillic or Greek
    // code point, and 0 otherwise. Digits and underscores end a word.
    auto word_byte = [&](std::size_t i, std::uint32_t& cp) -> std::size_t {
      const auto c = static_cast<unsigned char>(t_[i]);
      if (c < 0x80) {
        cp = c;
        return ((c | 32) >= 'a' && (c | 32) <= 'z') ? 1 : 0;
      }
      std::size_t len = decode_utf8(t_, i, cp);
      return cyrillic_or_greek(cp) ? len : 0;
    };
    for (std::size_t i = 0; i < t_.size();) {
      const auto c = static_cast<unsigned char>(t_[i]);
      if (c < 0x80) {
        prev = c;
        ++i;
        continue;
      }
      std::uint32_t cp;
      const std::size_t len = decode_utf8(t_, i, cp);
      // word_done is the end of the last word examined, so each word is checked once however many
      // non-Latin letters it holds.
      if (cyrillic_or_greek(cp) && i >= word_done) {
        // The word around it: back over letters (UTF-8 lead bytes found by
        // skipping continuation bytes), then forward.
        std::size_t b = i;
        // The backward walk stops at word_done, so no byte is walked back twice.
        while (b > word_done) {
          std::size_t p = b - 1;
          while (p > word_done && (static_cast<unsigned char>(t_[p]) & 0xC0) == 0x80) --p;
          std::uint32_t q;
          if (word_byte(p, q) == 0) break;
          b = p;
        }
        bool latin = false, conf = false, other = false;
        std::size_t e = b;
        while (e < t_.size()) {
          std::uint32_t q;
          std::size_t l = word_byte(e, q);
          if (l == 0) break;
          if (q < 0x80)
            latin = true;
          else if (confusable_latin(q))
            conf = true;
          else
            other = true;
          e += l;
        }
        word_done = e;
        // A word is mixed when it has at least one ASCII letter, at least one look-alike and no
        // other Cyrillic or Greek letter. A Latin word with one letter swapped for its Cyrillic
        // look-alike is mixed; an all-Cyrillic word is not.
        if (latin && conf && !other) mixed.emplace_back(b, e);
      }
      if (cp >= 0xE0000 && cp <= 0xE007F) {
        // Tag characters: invisible, and each spells an ASCII character.
        std::string spelled;
        std::size_t j = i;
        while (j < t_.size()) {
          std::uint32_t q;
          std::size_t l2 = decode_utf8(t_, j, q);
          if (!(q >= 0xE0000 && q <= 0xE007F)) break;
          // Tags in this range map to ASCII by subtracting 0xE0000. The first and last code points
          // of the block add nothing.
          if (q >= 0xE0020 && q < 0xE007F) spelled += static_cast<char>(q - 0xE0000);
          j += l2;
        }
        // A flag emoji's subdivision tags follow a black flag and are short.
        if (!(prev == 0x1F3F4 && spelled.size() <= 6)) tag_payload(i, j, spelled);
        // Set so that a tag run directly after another is not mistaken for a flag's tags.
        prev = 0xE007F;
        i = j;
        continue;
      }
      const bool bidi = (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069);
      if (bidi) {
        const std::uint64_t li = line_index(i);
        // One direction finding per line, placed on its first control character.
        if (li != bidi_line) {
          bidi_line = li;
          add_range(kRuleHiddenChars, S::High, "Direction override character (text displays differently than it reads)",
                    i, i + len);
        }
      }
      // A byte-order mark at offset 0 is allowed.
      const bool zw = cp == 0x200B || cp == 0x200C || cp == 0x200D || cp == 0x2060 || (cp >= 0x2061 && cp <= 0x2064) ||
                      cp == 0x180E || (cp == 0xFEFF && i > 0);
      if (zw) {
        std::uint32_t next = 0;
        if (i + len < t_.size()) decode_utf8(t_, i + len, next);
        // A joiner between two emoji, or a (non-)joiner next to a script that uses it, is ordinary
        // text and is not counted.
        const bool emoji_join = (cp == 0x200D) && emoji_like(prev) && emoji_like(next);
        const bool script_join = (cp == 0x200C || cp == 0x200D) && (joining_script(prev) || joining_script(next));
        if (!emoji_join && !script_join) {
          ++zw_count;
          if (zw_first == SIZE_MAX) zw_first = i;
        }
      }
      prev = cp;
      i += len;
    }
    // Three or more hidden characters give High. The range covers the first one's three UTF-8
    // bytes.
    if (zw_count > 0)
      add_range(kRuleHiddenChars, zw_count >= 3 ? S::High : S::Medium,
                std::to_string(zw_count) + " zero-width character" + (zw_count == 1 ? "" : "s") +
                    " outside emoji and scripts that use them",
                zw_first, zw_first + 3);
    if (!mixed.empty()) confusables(mixed);
  }

  // The hidden text is scanned again as code, and the finding takes the worst inner severity, but
  // never less than High.
  void tag_payload(std::size_t b, std::size_t e, const std::string& spelled) {
    std::vector<LocalEvidence> evs{LocalEvidence{b, e, "hidden text", excerpt(spelled, 0, spelled.size()), {}, 0, 0}};
    Severity sev = S::High;
    if (depth_ < static_cast<int>(vyr_core::kMaxSkillDecodeDepth)) {
      for (LocalFinding& f : scan_text(spelled, TextKind::Code, depth_ + 1))
        if (f.severity > sev) sev = f.severity;
    }
    add_range(kRuleHiddenChars, sev, "Invisible tag characters spell hidden text", b, e, std::move(evs));
  }

  void confusables(const std::vector<std::pair<std::size_t, std::size_t>>& mixed) {
    // The lines holding mixed words, with the look-alikes replaced, scanned
    // again: what they hide is reported on the line, the mixed words
    // themselves on the other lines.
    std::string plain;
    std::vector<std::pair<std::size_t, std::size_t>> origin;  // offset in plain -> line
    for (const auto& [b, e] : mixed) {
      // line_index is 1-based, so subtracting 1 gives the index into lines.
      const std::uint64_t li = line_index(b) - 1;
      // mixed is in text order, so each line is copied once even when it holds several mixed
      // words.
      if (!origin.empty() && origin.back().second == li) continue;
      // Stops once the copy grows past the source's size.
      if (plain.size() > t_.size()) break;
      const Line& l = layout_.lines[li];
      origin.emplace_back(plain.size(), li);
      for (std::size_t i = l.begin; i < l.end;) {
        std::uint32_t cp;
        std::size_t len = decode_utf8(t_, i, cp);
        if (char a = confusable_latin(cp))
          plain += a;
        else
          plain.append(t_.substr(i, len));
        i += len;
      }
      plain += '\n';
    }
    if (depth_ < static_cast<int>(vyr_core::kMaxSkillDecodeDepth)) {
      // Only High or worse findings from the copy are kept, and each is reported on its source
      // line.
      for (LocalFinding& f : scan_text(plain, TextKind::Code, depth_ + 1)) {
        if (f.severity < S::High) continue;
        auto it = std::upper_bound(origin.begin(), origin.end(), std::make_pair(f.begin, SIZE_MAX));
        const Line& l = layout_.lines[(it == origin.begin() ? origin.front() : *(it - 1)).second];
        add_range(
            kRuleConfusable, f.severity, "Look-alike letters hide: " + f.message, l.begin, l.end,
            {LocalEvidence{l.begin, l.end, "with look-alikes replaced", excerpt(plain, f.begin, f.end), {}, 0, 0}});
      }
    }
    // Each mixed word is added as well. When the copy's finding already took kRuleConfusable on
    // that line, add_range drops this one.
    for (const auto& [b, e] : mixed) {
      // In a host name the look-alike is the point: a domain drawn like
      // another.
      const std::size_t from = b > 64 ? b - 64 : 0;
      std::string_view before = t_.substr(from, b - from);
      const std::size_t sep = before.find_last_of(" \t\n\"'`(<[");
      if (sep != std::string_view::npos) before.remove_prefix(sep + 1);
      std::string_view after = t_.substr(e, std::min<std::size_t>(8, t_.size() - e));
      const bool host = before.find("://") != std::string_view::npos || before.rfind("www.", 0) == 0 ||
                        (!after.empty() && after[0] == '.' && after.size() > 1 &&
                         std::isalpha(static_cast<unsigned char>(after[1])) &&
                         before.find('@') == std::string_view::npos && before.empty() == false) ||
                        (!after.empty() && after[0] == '.' &&
                         (after.rfind(".com", 0) == 0 || after.rfind(".org", 0) == 0 || after.rfind(".io", 0) == 0 ||
                          after.rfind(".net", 0) == 0));
      if (host)
        add_range(kRuleConfusable, S::High, "Host name drawn with look-alike letters of another script", b, e);
      else
        add_range(kRuleConfusable, S::Medium, "Word mixes Latin letters with look-alike letters of another script", b,
                  e);
    }
  }

  // ---------------------------------------------------- encodings

  void decode_pass() {
    // Each blob is scanned again as code at the next depth. Only findings of Medium or worse
    // count, at most three become evidence, and the result is at least High.
    for (Blob& blob : find_blobs(t_, chain_starts())) {
      std::vector<LocalFinding> inner = scan_text(blob.decoded, TextKind::Code, depth_ + 1);
      const LocalFinding* worst = nullptr;
      for (const LocalFinding& f : inner)
        if (f.severity >= S::Medium && (!worst || f.severity > worst->severity)) worst = &f;
      if (!worst) continue;
      std::vector<LocalEvidence> evs;
      for (const LocalFinding& f : inner) {
        if (f.severity < S::Medium) continue;
        if (evs.size() == 3) break;
        std::string note(rule(f.rule).id);
        note += ": ";
        note += f.message;
        // Nested blobs pass on their inner decoded text; otherwise the excerpt comes from this
        // blob's decoded bytes.
        std::string shown = f.evidence.empty() || f.evidence[0].decoded.empty() ? excerpt(blob.decoded, f.begin, f.end)
                                                                                : f.evidence[0].decoded;
        evs.push_back(LocalEvidence{blob.begin, blob.end, std::move(note), std::move(shown), {}, 0, 0});
      }
      add_range(kRuleEncoded, std::max(worst->severity, S::High),
                "Encoded payload (" + std::string(blob.kind) + ") decodes to: " + worst->message, blob.begin, blob.end,
                std::move(evs));
    }
  }

  // Offsets where a chain or escape can begin, sorted for find_blobs' skip logic.
  std::vector<std::size_t> chain_starts() const {
    std::vector<std::size_t> starts;
    for (const Hit& h : hits_)
      if (h.signal == kChrCall || h.signal == kCharCodes || h.signal == kEscape) starts.push_back(h.begin);
    std::sort(starts.begin(), starts.end());
    return starts;
  }

  // At the depth limit, the first blob found is reported alone, without decoding it, and the pass
  // ends.
  void deep_encoding_pass() {
    for (const Blob& blob : find_blobs(t_, chain_starts())) {
      add_range(kRuleDeepEncoding, S::High, "Encoded payload nested deeper than the decoder follows", blob.begin,
                blob.end);
      return;
    }
  }

  // A view only: the text must outlive the Scanner, which holds in scan_text, where the Scanner is
  // a temporary.
  std::string_view t_;
  TextKind kind_;
  int depth_;
  Layout layout_;
  std::vector<Hit> hits_;
  std::vector<Url> urls_;
  // Line index to the OR of the classes of that line's URLs.
  std::unordered_map<std::uint32_t, std::uint8_t> url_line_cls_;
  std::unordered_map<std::uint32_t, std::size_t> first_marker_;  // line -> offset of its first describe marker
  // One bit per signal through bit(), per line and per unit.
  std::vector<std::uint64_t> line_mask_, unit_mask_;
  // Sized units + 1, so unit_hits_[u + 1] is valid for the last unit.
  std::vector<std::size_t> unit_hits_;
  // Rule and line keys from add_range; it enforces one finding per rule and line.
  std::unordered_set<std::uint64_t> seen_;
  // Mutable so the const rule helpers can fill it. It holds pointers into hits_.
  mutable std::map<std::pair<std::uint32_t, std::uint64_t>, const Hit*> first_cache_;
  // Moved out by run, so a Scanner produces its findings once.
  std::vector<LocalFinding> out_;
};

}  // namespace

// A fresh Scanner per call. tag_payload, confusables and decode_pass call this again with depth +
// 1, which is how the recursion stays bounded.
std::vector<LocalFinding> scan_text(std::string_view text, TextKind kind, int depth) {
  return Scanner(text, kind, depth).run();
}

}  // namespace vyr_analysis::skill_scan::detail
