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

std::string plain(const InlineRun& run) { return inlines_to_text(run, TextMode::Plain); }

// A titled block's title (when it flattens to any text) and content, joined
// by a line feed.
std::string titled_text(const std::optional<InlineRun>& title, const InlineRun& content) {
  std::string text;
  if (title) {
    append_inlines_text(text, *title, TextMode::Plain);
    if (!text.empty()) text += '\n';
  }
  append_inlines_text(text, content, TextMode::Plain);
  return text;
}

// Appends `piece` to `text`, with a line feed before every piece but the first.
void join(std::string& text, bool& first, const InlineRun& piece) {
  if (!first) text += '\n';
  first = false;
  append_inlines_text(text, piece, TextMode::Plain);
}

std::string table_text(const Table& t) {
  std::string text;
  bool first = true;
  if (t.caption) join(text, first, *t.caption);
  for (const InlineRun& cell : t.headers) join(text, first, cell);
  for (const auto& row : t.rows)
    for (const InlineRun& cell : row) join(text, first, cell);
  return text;
}

std::string media_text(const Media& m) {
  std::string text;
  if (m.caption) append_inlines_text(text, *m.caption, TextMode::Plain);
  if (m.meta.alt) {
    if (m.caption) text += '\n';
    text += *m.meta.alt;
  }
  return text;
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
      // The block's own text first, then the blocks inside it.
      std::visit(Overload{
                     [&](const Section& s) { text(plain(s.title), s.attrs.id); },
                     [&](const Paragraph& p) { text(plain(p.content), kNoId); },
                     [&](const SemanticBlock& s) { text(titled_text(s.title, s.content), s.attrs.id); },
                     [&](const Callout& c) { text(plain(c.content), c.attrs.id); },
                     [&](const Table& t) { text(table_text(t), t.attrs.id); },
                     [&](const Figure& m) { text(media_text(m), m.attrs.id); },
                     [&](const Audio& m) { text(media_text(m), m.attrs.id); },
                     [&](const Video& m) { text(media_text(m), m.attrs.id); },
                     [&](const CodeBlock& c) { text(c.code, c.attrs.id); },
                     [&](const BlockQuote&) {},
                     [&](const List& l) {
                       for (const ListItem& item : l.items) {
                         text(plain(item.content), kNoId);
                         blocks_(item.children);
                       }
                     },
                     [&](const SkillBlock& s) { text(titled_text(s.title, s.content), s.attrs.id); },
                     [&](const ThematicBreak&) {},
                 },
                 b.kind.base());
      blocks_(children_of(b));
    }
  }

 private:
  void text(std::string_view t, const std::optional<String>& id) {
    const std::size_t first = findings_.size();
    std::optional<std::string> plain_id;
    if (id) plain_id.emplace(*id);
    scan_text(t, plain_id, findings_);
    if (texts_ && !t.empty()) texts_->push_back(ScannedText{text_key(t), t.size(), first, findings_.size(), top_});
  }

  std::vector<SecurityFinding>& findings_;
  std::vector<ScannedText>* texts_;
  std::size_t top_ = 0;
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
  for (const SecurityFinding& f : findings) {
    w.begin_object();
    w.key("block_id");
    if (f.block_id)
      w.string(*f.block_id);
    else
      w.null();
    w.member("message", f.message);
    w.key("owasp_ref");
    if (f.owasp_ref)
      w.string(*f.owasp_ref);
    else
      w.null();
    w.member("rule", f.rule);
    w.member("severity", severity_name(f.severity));
    w.end_object();
  }
  w.end_array();
  return out;
}

}  // namespace vyr_core::scan
