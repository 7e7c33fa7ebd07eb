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

const std::optional<std::string> kNoId;

}  // namespace

void scan_blocks(std::span<const Block> blocks, std::vector<SecurityFinding>& findings) {
  for (const Block& b : blocks) {
    // The block's own text first, then the blocks inside it.
    std::visit(Overload{
                   [&](const Section& s) { scan_text(plain(s.title), s.attrs.id, findings); },
                   [&](const Paragraph& p) { scan_text(plain(p.content), kNoId, findings); },
                   [&](const SemanticBlock& s) { scan_text(titled_text(s.title, s.content), s.attrs.id, findings); },
                   [&](const Callout& c) { scan_text(plain(c.content), c.attrs.id, findings); },
                   [&](const Table& t) { scan_text(table_text(t), t.attrs.id, findings); },
                   [&](const Figure& m) { scan_text(media_text(m), m.attrs.id, findings); },
                   [&](const Audio& m) { scan_text(media_text(m), m.attrs.id, findings); },
                   [&](const Video& m) { scan_text(media_text(m), m.attrs.id, findings); },
                   [&](const CodeBlock& c) { scan_text(c.code, c.attrs.id, findings); },
                   [&](const BlockQuote&) {},
                   [&](const List& l) {
                     for (const ListItem& item : l.items) {
                       scan_text(plain(item.content), kNoId, findings);
                       scan_blocks(item.children, findings);
                     }
                   },
                   [&](const SkillBlock& s) { scan_text(titled_text(s.title, s.content), s.attrs.id, findings); },
                   [&](const ThematicBreak&) {},
               },
               b.kind.base());
    scan_blocks(children_of(b), findings);
  }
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
