// The scan's walk over the block tree, the severity ordering and the JSON
// form of the findings. The walk gives every block's text (see scan.hpp) to
// scan_text in document order, a block before its children; list items are
// texts of their own. The stages themselves live in scan_rules.cpp.
#include "vyr_analysis/scan.hpp"

#include <algorithm>

#include "vyr_core/json_writer.hpp"
#include "vyr_core/overload.hpp"
#include "vyr_core/text.hpp"

namespace vyr_core::scan {

std::string_view severity_name(Severity s) {
  switch (s) {
    case Severity::Info:
      return "Info";
    case Severity::Low:
      return "Low";
    case Severity::Medium:
      return "Medium";
    case Severity::High:
      return "High";
    case Severity::Critical:
      return "Critical";
  }
  return "";
}

namespace {

// Each writes a block's text into `text` (empty on entry); see scan.hpp.

void plain(std::string& text, const InlineRun& run) { append_inlines_text(text, run, TextMode::Plain); }

// A titled block's title (when it flattens to any text) and content, joined
// by a line feed.
void titled_text(std::string& text, const std::optional<InlineRun>& title, const InlineRun& content) {
  if (title) {
    append_inlines_text(text, *title, TextMode::Plain);
    if (!text.empty()) text += '\n';
  }
  append_inlines_text(text, content, TextMode::Plain);
}

// Appends `piece` to `text`, with a line feed before every piece but the first.
void join(std::string& text, bool& first, const InlineRun& piece) {
  if (!first) text += '\n';
  first = false;
  append_inlines_text(text, piece, TextMode::Plain);
}

void table_text(std::string& text, const Table& t) {
  bool first = true;
  if (t.caption) join(text, first, *t.caption);
  for (const InlineRun& cell : t.headers) join(text, first, cell);
  for (const auto& row : t.rows)
    for (const InlineRun& cell : row) join(text, first, cell);
}

void media_text(std::string& text, const Media& m) {
  if (m.caption) append_inlines_text(text, *m.caption, TextMode::Plain);
  if (m.meta.alt) {
    if (m.caption) text += '\n';
    text += *m.meta.alt;
  }
}

const std::optional<String> kNoId;

}  // namespace

namespace {

// The first words of a text's first line: from its first letter or digit
// up to the first character that markup could have come between (emphasis,
// code, link and escape characters, a line break), at most 48 bytes.
std::string text_key(std::string_view text) {
  constexpr std::size_t kMax = 48;
  auto word = [](unsigned char c) {
    return c >= 0x80 || (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z');
  };
  std::size_t i = 0;
  while (i < text.size() && text[i] != '\n' && !word(static_cast<unsigned char>(text[i]))) ++i;
  std::size_t j = i;
  while (j < text.size() && j - i < kMax) {
    const auto c = static_cast<unsigned char>(text[j]);
    if (!(word(c) || c == ' ' || c == '-' || c == '.' || c == ',' || c == '\'' || c == ':' || c == ';' || c == '?' ||
          c == '/' || c == '"'))
      break;
    ++j;
  }
  // Never end inside a UTF-8 sequence, nor on spaces.
  while (j > i && j < text.size() && (static_cast<unsigned char>(text[j]) & 0xC0) == 0x80) --j;
  while (j > i && text[j - 1] == ' ') --j;
  return std::string(text.substr(i, j - i));
}

class Walk {
 public:
  Walk(std::vector<SecurityFinding>& findings, std::vector<ScannedText>* texts) : findings_(findings), texts_(texts) {}

  void top_level(std::span<const Block> blocks) {
    for (std::size_t i = 0; i < blocks.size(); ++i) {
      top_ = i;
      blocks_(blocks.subspan(i, 1));
    }
  }

  void blocks_(std::span<const Block> blocks) {
    for (const Block& b : blocks) {
      // The block's own text first, then the blocks inside it. The texts are
      // written into one buffer, whose room is kept from block to block.
      std::visit(Overload{
                     [&](const Section& s) { text(s.attrs.id, plain, s.title); },
                     [&](const Paragraph& p) { text(kNoId, plain, p.content); },
                     [&](const SemanticBlock& s) { text(s.attrs.id, titled_text, s.title, s.content); },
                     [&](const Callout& c) { text(c.attrs.id, plain, c.content); },
                     [&](const Table& t) { text(t.attrs.id, table_text, t); },
                     [&](const Figure& m) { text(m.attrs.id, media_text, m); },
                     [&](const Audio& m) { text(m.attrs.id, media_text, m); },
                     [&](const Video& m) { text(m.attrs.id, media_text, m); },
                     [&](const CodeBlock& c) { scan(c.code, c.attrs.id); },
                     [&](const BlockQuote&) {},
                     [&](const List& l) {
                       for (const ListItem& item : l.items) {
                         text(kNoId, plain, item.content);
                         blocks_(item.children);
                       }
                     },
                     [&](const SkillBlock& s) { text(s.attrs.id, titled_text, s.title, s.content); },
                     [&](const ThematicBreak&) {},
                 },
                 b.kind.base());
      blocks_(children_of(b));
    }
  }

 private:
  // Writes a text with `write(buffer, args...)` and scans it.
  template <class Write, class... Args>
  void text(const std::optional<String>& id, Write write, const Args&... args) {
    buffer_.clear();
    write(buffer_, args...);
    scan(buffer_, id);
  }

  void scan(std::string_view t, const std::optional<String>& id) {
    const std::size_t first = findings_.size();
    scan_text(t, id ? std::optional<std::string_view>(*id) : std::nullopt, findings_);
    if (texts_ && !t.empty()) texts_->push_back(ScannedText{text_key(t), t.size(), first, findings_.size(), top_});
  }

  std::vector<SecurityFinding>& findings_;
  std::vector<ScannedText>* texts_;
  std::size_t top_ = 0;
  std::string buffer_;
};

}  // namespace

void scan_blocks(std::span<const Block> blocks, std::vector<SecurityFinding>& findings) {
  Walk(findings, nullptr).blocks_(blocks);
}

void scan_blocks(std::span<const Block> blocks, std::vector<SecurityFinding>& findings,
                 std::vector<ScannedText>& texts) {
  Walk(findings, &texts).top_level(blocks);
}

std::vector<SecurityFinding> scan_document(const Document& doc) {
  std::vector<SecurityFinding> findings;
  scan_blocks(doc.blocks, findings);
  std::stable_sort(findings.begin(), findings.end(),
                   [](const SecurityFinding& a, const SecurityFinding& b) { return a.severity > b.severity; });
  return findings;
}

std::string write_scan_json(const std::vector<SecurityFinding>& findings) {
  std::string out;
  out.reserve(8 + findings.size() * 200);
  JsonWriter w(out);
  w.begin_array();
  for (const SecurityFinding& f : findings) write_finding(w, f);
  w.end_array();
  return out;
}

void write_finding(JsonWriter& w, const SecurityFinding& f, const FindingPlace* place) {
  w.begin_object();
  w.member_or_null("block_id", f.block_id);
  if (place) {
    w.key("column");
    w.uint(place->column);
    w.key("end_column");
    w.uint(place->end_column);
    w.key("end_line");
    w.uint(place->end_line);
    w.key("line");
    w.uint(place->line);
  }
  w.member("message", f.message);
  w.member_or_null("owasp_ref", f.owasp_ref);
  w.member("rule", f.rule);
  w.member("severity", severity_name(f.severity));
  if (place) w.member("snippet", place->snippet);
  w.end_object();
}

}  // namespace vyr_core::scan
