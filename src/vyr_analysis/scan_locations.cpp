// Locating the document scan's findings in the source (see
// scan_locations.hpp). Three passes after the scan: anchor every text,
// search every finding's pattern near its anchor, then turn the byte
// offsets into lines and columns in one walk over the source, in offset
// order.
#include "vyr_analysis/scan_locations.hpp"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "vyr_analysis/finding.hpp"
#include "vyr_analysis/scan.hpp"
#include "vyr_core/json_writer.hpp"
#include "vyr_core/unicode.hpp"

namespace vyr_core::scan {

namespace {

// How far past a text's anchor its source may reach, relative to the size of
// the text: markup, attributes and link targets take room the text lacks.
constexpr std::size_t kReachFactor = 8;
constexpr std::size_t kReachSlack = 4096;
// Bytes of the matched line kept before the match, and in all.
constexpr std::size_t kSnippetBefore = 60;
constexpr std::size_t kSnippetBytes = 160;

struct Range {
  std::size_t begin = 0;
  std::size_t end = 0;
};

unsigned char lower(unsigned char c) { return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c + 32) : c; }

// The first occurrence of `needle` in source[from, to), or npos. `folded`
// compares ASCII letters of the source lower-cased (the needle is lower-case).
std::size_t find_in(std::string_view source, std::size_t from, std::size_t to, std::string_view needle, bool folded) {
  if (needle.empty() || to > source.size() || from >= to || to - from < needle.size()) return std::string_view::npos;
  if (!folded) {
    std::size_t p = source.substr(from, to - from).find(needle);
    return p == std::string_view::npos ? p : from + p;
  }
  const auto first = static_cast<unsigned char>(needle[0]);
  for (std::size_t i = from; i + needle.size() <= to; ++i) {
    if (lower(static_cast<unsigned char>(source[i])) != first) continue;
    std::size_t j = 1;
    while (j < needle.size() &&
           lower(static_cast<unsigned char>(source[i + j])) == static_cast<unsigned char>(needle[j]))
      ++j;
    if (j == needle.size()) return i;
  }
  return std::string_view::npos;
}

std::string_view trim_spaces(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

bool continuation(std::string_view s, std::size_t i) {
  return i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80;
}

// The line holding `at`, cut to about kSnippetBytes around it, as valid
// UTF-8 with control characters as spaces and no outer spaces.
std::string snippet_at(std::string_view source, std::size_t at) {
  at = std::min(at, source.size());
  std::size_t begin = at >= kSnippetBefore ? at - kSnippetBefore : 0;
  for (std::size_t i = at; i > begin; --i) {
    if (source[i - 1] == '\n') {
      begin = i;
      break;
    }
  }
  while (continuation(source, begin) && begin < at) ++begin;
  std::size_t end = std::min(source.size(), begin + kSnippetBytes);
  std::size_t nl = source.find('\n', begin);
  if (nl != std::string_view::npos && nl < end) end = nl;
  while (end > begin && continuation(source, end)) --end;
  std::string out;
  out.reserve(end - begin);
  std::string_view piece = source.substr(begin, end - begin);
  for (std::size_t i = 0; i < piece.size();) {
    const auto c = static_cast<unsigned char>(piece[i]);
    if (c < 0x80) {
      out += c < 0x20 || c == 0x7F ? ' ' : static_cast<char>(c);
      ++i;
      continue;
    }
    char32_t cp = 0;
    i += unicode::decode(piece, i, cp);
    unicode::append_utf8(out, cp);
  }
  return std::string(trim_spaces(out));
}

struct Place {
  std::size_t start = 0;
  std::size_t end = 0;
  std::uint64_t line = 1, column = 1, end_line = 1, end_column = 1;
};

// Lines and columns of every start and end, by the findings model's one
// sorted sweep over the source.
void number_lines(std::string_view source, std::vector<Place>& places) {
  std::vector<std::size_t> offsets;
  offsets.reserve(places.size() * 2);
  for (const Place& p : places) {
    offsets.push_back(p.start);
    offsets.push_back(p.end);
  }
  std::sort(offsets.begin(), offsets.end());
  offsets.erase(std::unique(offsets.begin(), offsets.end()), offsets.end());
  const std::vector<vyr_analysis::Position> pos = vyr_analysis::positions(source, offsets);
  auto at = [&](std::size_t off) {
    return pos[static_cast<std::size_t>(std::lower_bound(offsets.begin(), offsets.end(), off) - offsets.begin())];
  };
  for (Place& p : places) {
    const vyr_analysis::Position s = at(p.start), e = at(p.end);
    p.line = s.line;
    p.column = s.column;
    p.end_line = e.line;
    p.end_column = e.column;
  }
}

}  // namespace

std::string scan_locations_json(const Document& doc, std::string_view source, const LocateOptions& options) {
  std::vector<SecurityFinding> findings;
  std::vector<ScannedText> texts;
  scan_blocks(doc.blocks, findings, texts);

  const std::size_t n = source.size();
  const std::size_t body = std::min(options.body_start, n);
  auto region_of = [&](std::size_t top) {
    if (options.spans && top < doc.blocks.size()) {
      const Span& s = doc.blocks[top].span;
      if (s.start < s.end && s.end <= n) return Range{std::max<std::size_t>(s.start, body), s.end};
    }
    return Range{body, n};
  };

  // Each text's anchor, and whether its first words were found there.
  std::vector<std::size_t> anchor(texts.size());
  std::vector<char> exact(texts.size(), 0);
  std::size_t cursor = body;
  for (std::size_t k = 0; k < texts.size(); ++k) {
    const ScannedText& t = texts[k];
    const Range r = region_of(t.top);
    if (k == 0 || texts[k - 1].top != t.top) cursor = r.begin;
    cursor = std::clamp(cursor, r.begin, r.end);
    const std::size_t previous = k > 0 && texts[k - 1].top == t.top ? texts[k - 1].size : 0;
    const std::size_t reach = std::min(r.end, cursor + kReachFactor * (previous + t.size) + kReachSlack);
    const std::size_t at = find_in(source, cursor, reach, t.key, false);
    if (at == std::string_view::npos) {
      anchor[k] = cursor;
      continue;
    }
    anchor[k] = at;
    exact[k] = 1;
    cursor = at + t.key.size();
  }

  std::vector<Place> places(findings.size());
  for (std::size_t k = 0; k < texts.size(); ++k) {
    const ScannedText& t = texts[k];
    const Range r = region_of(t.top);
    const std::size_t reach = std::min(r.end, anchor[k] + kReachFactor * t.size + kReachSlack);
    std::size_t limit = reach;
    if (k + 1 < texts.size() && texts[k + 1].top == t.top && exact[k + 1] && anchor[k + 1] > anchor[k])
      limit = std::min(limit, anchor[k + 1]);
    for (std::size_t i = t.first; i < t.last; ++i) {
      const SecurityFinding& f = findings[i];
      std::string hidden;
      std::string_view needle = trim_spaces(f.needle);
      if (f.code_point != 0) {
        unicode::append_utf8(hidden, f.code_point);
        needle = hidden;
      }
      std::size_t at = find_in(source, anchor[k], limit, needle, f.folded);
      // The next text's first words may also stand inside this one's text;
      // its anchor then cuts this one short.
      if (at == std::string_view::npos && limit < reach) at = find_in(source, limit, reach, needle, f.folded);
      if (at != std::string_view::npos) {
        places[i].start = at;
        places[i].end = at + needle.size();
      } else {
        places[i].start = anchor[k];
        places[i].end = anchor[k] + (exact[k] ? t.key.size() : 0);
      }
    }
  }
  number_lines(source, places);

  std::vector<std::size_t> order(findings.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return findings[a].severity > findings[b].severity; });

  std::string out;
  out.reserve(8 + findings.size() * 400);
  JsonWriter w(out);
  w.begin_array();
  for (std::size_t i : order) {
    const SecurityFinding& f = findings[i];
    const Place& p = places[i];
    const std::string snippet = snippet_at(source, p.start);
    const FindingPlace at{p.line, p.column, p.end_line, p.end_column, snippet};
    write_finding(w, f, &at);
  }
  w.end_array();
  return out;
}

}  // namespace vyr_core::scan
