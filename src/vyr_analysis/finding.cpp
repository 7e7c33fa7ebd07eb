// The findings model's writer and its text helpers: one sorted sweep per file
// turns byte offsets into lines and columns, and every finding is written
// with the same members in the same order, whichever analysis made it.
#include "vyr_analysis/finding.hpp"

#include <algorithm>
#include <array>

#include "vyr_core/json_writer.hpp"
#include "vyr_core/unicode.hpp"

namespace vyr_analysis {

namespace {

// Used by valid_text and excerpt to encode replacement characters and decoded code points back
// into UTF-8.
void append_utf8(std::string& out, std::uint32_t cp) { vyr_core::unicode::append_utf8(out, cp); }

// A finding with its start, end and evidence resolved to line and column; evidence[k] belongs to
// finding->evidence[k], which the writer relies on when it reads them by index.
struct Located {
  const Finding* finding;
  Position begin, end;
  std::vector<Position> evidence;
};

}  // namespace

// Decodes one code point at s[i]; returns its length (1 for an invalid byte,
// with cp set to U+FFFD).
std::size_t decode_utf8(std::string_view s, std::size_t i, std::uint32_t& cp) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) {
    cp = b0;
    return 1;
  }
  // The lead byte fixes the length, e.g. 0xE2 gives 3. Continuation bytes, 0xC0, 0xC1 and 0xF5 and
  // above give 0 and are rejected.
  std::size_t len = b0 >= 0xF0 && b0 < 0xF5 ? 4 : b0 >= 0xE0 && b0 < 0xF0 ? 3 : b0 >= 0xC2 && b0 < 0xE0 ? 2 : 0;
  // A sequence cut off by the end of s is also invalid. Returning 1 lets the caller resume at the
  // very next byte.
  if (len == 0 || i + len > s.size()) {
    cp = 0xFFFD;
    return 1;
  }
  // Keep only the payload bits of the lead byte: 5, 4 or 3 of them for lengths 2, 3 and 4.
  std::uint32_t v = b0 & (len == 2 ? 0x1F : len == 3 ? 0x0F : 0x07);
  for (std::size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) {
      cp = 0xFFFD;
      return 1;
    }
    v = v << 6 | (b & 0x3F);
  }
  // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
  static constexpr std::uint32_t kLeast[5] = {0, 0, 0x80, 0x800, 0x10000};
  // For example, E0 80 80 decodes to 0, below 0x800, so it is an overlong form and is replaced.
  if (v < kLeast[len] || (v >= 0xD800 && v <= 0xDFFF) || v > 0x10FFFF) {
    cp = 0xFFFD;
    return 1;
  }
  cp = v;
  return len;
}

// i and cur carry over from one target to the next, so the whole text is walked once, whatever the
// number of offsets. An offset past the end gets the position of the end of the text.
std::vector<Position> positions(std::string_view text, const std::vector<std::size_t>& offsets_sorted) {
  std::vector<Position> out(offsets_sorted.size());
  Position cur;
  std::size_t i = 0;
  for (std::size_t k = 0; k < offsets_sorted.size(); ++k) {
    const std::size_t target = std::min(offsets_sorted[k], text.size());
    for (; i < target; ++i) {
      const auto c = static_cast<unsigned char>(text[i]);
      if (c == '\n') {
        ++cur.line;
        cur.column = 1;
      } else if ((c & 0xC0) != 0x80) {
        ++cur.column;
      }
    }
    out[k] = cur;
  }
  return out;
}

std::string valid_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    std::uint32_t cp;
    const std::size_t len = decode_utf8(text, i, cp);
    // Length 1 together with U+FFFD marks an invalid byte. A real U+FFFD in the input decodes with
    // length 3 and is copied as it is.
    if (cp == 0xFFFD && len == 1)
      append_utf8(out, cp);
    else
      out.append(text.data() + i, len);
    i += len;
  }
  return out;
}

std::string excerpt(std::string_view text, std::size_t begin, std::size_t end) {
  // After clamping, begin <= end <= text.size() holds, whatever the caller passed.
  begin = std::min(begin, text.size());
  end = std::min(std::max(end, begin), text.size());
  // The line holding `begin`; a match spanning lines is cut at the first end.
  std::size_t ls = 0;
  if (begin > 0) {
    const std::size_t nl = text.rfind('\n', begin - 1);
    ls = nl == std::string_view::npos ? 0 : nl + 1;
  }
  std::size_t le = text.find('\n', begin);
  if (le == std::string_view::npos) le = text.size();
  // A window of about 160 bytes around the match, within the line.
  std::size_t b = begin > ls + 60 ? begin - 60 : ls;
  std::size_t e = std::min(le, std::max(end, begin) + 100);
  if (e < b) e = b;
  if (e - b > 200) e = b + 200;
  while (b > ls && (static_cast<unsigned char>(text[b]) & 0xC0) == 0x80) --b;
  while (e < le && (static_cast<unsigned char>(text[e]) & 0xC0) == 0x80) ++e;
  std::string out;
  out.reserve(e - b);
  for (std::size_t i = b; i < e;) {
    std::uint32_t cp;
    // Decoding within substr(0, e) keeps a sequence from reading past the window. Control
    // characters such as tabs become spaces.
    std::size_t len = decode_utf8(text.substr(0, e), i, cp);
    if (cp < 0x20 || cp == 0x7F)
      out += ' ';
    else
      append_utf8(out, cp);
    i += len;
  }
  // Trim spaces at both ends, including those that stood for control characters.
  std::size_t s = 0;
  while (s < out.size() && out[s] == ' ') ++s;
  std::size_t f = out.size();
  while (f > s && out[f - 1] == ' ') --f;
  return out.substr(s, f - s);
}

// Each finding's file must index files. by_file points into the local findings vector, which is
// never resized, so those pointers stay valid.
std::string write_findings(const std::vector<FileEntry>& files, std::vector<Finding> findings) {
  // Positions, one sweep per file over the offsets its findings name.
  std::vector<std::vector<const Finding*>> by_file(files.size());
  for (const Finding& f : findings) by_file[f.file].push_back(&f);
  std::vector<Located> all;
  all.reserve(findings.size());
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i < files.size(); ++i) {
    // Files without findings are never swept.
    if (by_file[i].empty()) continue;
    offsets.clear();
    for (const Finding* f : by_file[i]) {
      offsets.push_back(f->begin);
      offsets.push_back(f->end);
      for (const Evidence& e : f->evidence)
        if (e.file.empty()) offsets.push_back(e.begin);
    }
    std::sort(offsets.begin(), offsets.end());
    // positions needs ascending offsets. Removing duplicates gives every offset exactly one slot,
    // and at() finds that slot by binary search, since each offset it asks for was added here.
    offsets.erase(std::unique(offsets.begin(), offsets.end()), offsets.end());
    const std::vector<Position> pos = positions(files[i].data, offsets);
    auto at = [&](std::size_t off) {
      return pos[static_cast<std::size_t>(std::lower_bound(offsets.begin(), offsets.end(), off) - offsets.begin())];
    };
    for (const Finding* f : by_file[i]) {
      Located r{f, at(f->begin), at(f->end), {}};
      // Evidence in another file comes already located and is not looked up in this file's sweep.
      for (const Evidence& e : f->evidence) r.evidence.push_back(e.file.empty() ? at(e.begin) : e.at);
      all.push_back(std::move(r));
    }
  }
  // A stable sort, so findings that tie on file, line, column and rule keep the order they were
  // passed in.
  std::stable_sort(all.begin(), all.end(), [](const Located& a, const Located& b) {
    if (a.finding->file != b.finding->file) return a.finding->file < b.finding->file;
    if (a.begin.line != b.begin.line) return a.begin.line < b.begin.line;
    if (a.begin.column != b.begin.column) return a.begin.column < b.begin.column;
    return a.finding->rule < b.finding->rule;
  });

  std::array<std::size_t, 5> counts{};
  // worst is only read when there is at least one finding.
  Severity worst = Severity::Info;
  std::string out;
  vyr_core::JsonWriter w(out);
  w.begin_object();
  w.key("version");
  w.uint(1);
  w.key("files");
  w.begin_array();
  for (const FileEntry& f : files) {
    w.begin_object();
    w.member("path", valid_text(f.path));
    w.key("bytes");
    w.uint(f.data.size());
    w.member("status", f.status);
    w.end_object();
  }
  w.end_array();
  w.key("findings");
  w.begin_array();
  for (const Located& r : all) {
    const Finding& f = *r.finding;
    const Rule& info = rule(f.rule);
    const FileEntry& file = files[f.file];
    ++counts[static_cast<std::size_t>(f.severity)];
    worst = std::max(worst, f.severity);
    w.begin_object();
    w.member("rule_id", info.id);
    w.member("severity", severity_name(f.severity));
    w.member("category", info.category);
    w.member("message", valid_text(f.message));
    w.member("file", valid_text(file.path));
    w.key("line");
    w.uint(r.begin.line);
    w.key("column");
    w.uint(r.begin.column);
    w.key("end_line");
    w.uint(r.end.line);
    w.key("end_column");
    w.uint(r.end.column);
    // The finding's own snippet wins over an excerpt of its range.
    w.member("snippet", f.snippet.empty() ? excerpt(file.data, f.begin, f.end) : valid_text(f.snippet));
    w.key("evidence");
    w.begin_array();
    for (std::size_t k = 0; k < f.evidence.size(); ++k) {
      const Evidence& e = f.evidence[k];
      w.begin_object();
      w.member("note", e.note);
      // Evidence with no file of its own is reported in the finding's file.
      w.member("file", valid_text(e.file.empty() ? file.path : std::string_view(e.file)));
      w.key("line");
      w.uint(r.evidence[k].line);
      w.key("column");
      w.uint(r.evidence[k].column);
      w.member("snippet", e.decoded.empty() ? excerpt(file.data, e.begin, e.end) : valid_text(e.decoded));
      w.key("decoded");
      // Marked as decoded only when it has decoded text and lies in the finding's file.
      w.boolean(!e.decoded.empty() && e.file.empty());
      w.end_object();
    }
    w.end_array();
    w.end_object();
  }
  w.end_array();
  w.key("summary");
  w.begin_object();
  w.key("files");
  w.uint(files.size());
  w.key("findings");
  w.uint(all.size());
  w.key("by_severity");
  w.begin_object();
  // The severities are written from Critical down to Info, whatever their numeric order.
  for (Severity s : {Severity::Critical, Severity::High, Severity::Medium, Severity::Low, Severity::Info}) {
    w.key(severity_name(s));
    w.uint(counts[static_cast<std::size_t>(s)]);
  }
  w.end_object();
  w.key("max_severity");
  // With no findings there is no maximum, so null is written.
  if (!all.empty())
    w.string(severity_name(worst));
  else
    w.null();
  w.key("flagged");
  // The document is flagged when some finding is High or worse.
  w.boolean(!all.empty() && worst >= Severity::High);
  w.end_object();
  w.end_object();
  return out;
}

}  // namespace vyr_analysis
