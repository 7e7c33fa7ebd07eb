// The Markdown writer. Block quotes and the non-list children of list items
// are written as if rendered alone and then prefixed line by line ("> ",
// or pad and two spaces), a quote also losing its trailing white space.
// Rendering them into scratch strings would copy every byte once per level
// of nesting, so instead the writer streams into the one output string:
// each quote or list-item child is a context with its own prefix, a line
// gets the prefixes of every enclosing context when its first byte arrives,
// and trailing white space is held back until a later visible character
// shows it is not trailing (a closing quote drops what it still holds).
// Work is linear in the input plus the output, whatever the nesting depth.
#include "vyr_markdown/emitter.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <deque>
#include <optional>
#include <string_view>
#include <vector>

#include "vyr_core/arena.hpp"
#include "vyr_core/names.hpp"
#include "vyr_core/number_format.hpp"
#include "vyr_core/overload.hpp"
#include "vyr_core/text.hpp"
#include "vyr_core/unicode.hpp"

namespace vyr_markdown {

namespace emitter {

namespace {

using namespace vyr_core;

// Skill has no heading of its own: it is headed by its name.
constexpr auto kSkillHeading = label_table<kSkillBlockTypeCount>(
    "", "Steps", "Verification", "Prerequisites", "Expected Output", "Decision", "Tools", "Fallback", "Anti-patterns",
    "Examples", "Scenario", "Artifact Skill", "Input Schema", "Template", "Binding", "Generate", "Export");

// One level of line prefixing: the document itself (level 0), a block quote,
// or one non-list child of a list item. Contexts live until the end of the
// render, because held white space keeps pointing at the context it was
// written in after that context has closed.
struct Context {
  std::uint32_t serial = 0;  // opening order; a quote drops held bytes of itself and later contexts
  std::uint32_t level = 0;   // enclosing contexts, the document excluded
  bool quote = false;        // "> " lines; otherwise pad and two spaces
  std::size_t pad = 0;
  Context* parent = nullptr;
  // What has been written into this context, as if it were a scratch string
  // of its own: its last two bytes and whether it is empty.
  char tail[2] = {0, 0};
  std::uint8_t tail_len = 0;
  bool any = false;
  std::size_t out_mark = 0;  // output size when opened: a quote that grew it has visible text

  void note(std::string_view s) {
    any = true;
    if (s.size() >= 2) {
      tail[0] = s[s.size() - 2];
      tail[1] = s.back();
      tail_len = 2;
    } else {
      tail[0] = tail[1];
      tail[1] = s.back();
      tail_len = tail_len < 2 ? tail_len + 1 : 2;
    }
  }
  bool ends_with_newline() const { return tail_len >= 1 && tail[1] == '\n'; }
  bool ends_with_blank_line() const { return tail_len == 2 && tail[0] == '\n' && tail[1] == '\n'; }
};

class Writer {
 public:
  explicit Writer(std::string& out) : out_(out) {
    contexts_.emplace_back();
    cur_ = &contexts_.back();
  }

  void document(const Document& doc) {
    if (const vyr_core::String* title = doc.metadata.find("title")) {
      md_.assign("# ");
      md_ += unicode::trim(*title);
      md_ += '\n';
      write(md_);
    }
    for (const Block& b : doc.blocks) {
      if (cur_->any) blank_line();
      block(b, 2);
    }
    footnotes();
    // Whatever is still held is trailing white space of the whole text.
    drop_held(0);
    if (cur_->any) out_ += '\n';
  }

 private:
  // ------------------------------------------------------------ streaming

  // Appends `s` to the current context.
  void write(std::string_view s) {
    if (s.empty()) return;
    cur_->note(s);
    const std::size_t keep = unicode::trim_end(s).size();
    if (keep > 0) {
      flush();
      emit(cur_, s.substr(0, keep));
    }
    if (keep < s.size()) hold(cur_, s.substr(keep));
  }

  void hold(const Context* ctx, std::string_view s) {
    held_ += s;
    if (!runs_.empty() && runs_.back().ctx == ctx)
      runs_.back().end = held_.size();
    else
      runs_.push_back({ctx, held_.size()});
  }

  // A visible character follows: everything held is not trailing after all.
  void flush() {
    std::size_t start = 0;
    for (const Run& r : runs_) {
      emit(r.ctx, std::string_view(held_).substr(start, r.end - start));
      start = r.end;
    }
    runs_.clear();
    held_.clear();
  }

  // Forgets held bytes written in contexts opened at or after `serial`.
  void drop_held(std::uint32_t serial) {
    while (!runs_.empty() && runs_.back().ctx->serial >= serial) {
      runs_.pop_back();
      held_.resize(runs_.empty() ? 0 : runs_.back().end);
    }
  }

  // Writes bytes of `ctx` for good, prefixing each line. Splitting a text
  // into lines drops one carriage return before each line feed, and a line
  // inside n contexts is split n times: so up to n carriage returns at the
  // end of a line go. They are held back until the next byte shows whether
  // the line ends there.
  void emit(const Context* ctx, std::string_view s) {
    if (ctx->level == 0) {
      release_crs();
      out_ += s;
      if (s.find('\n') != std::string_view::npos) prefixed_ = 0;
      return;
    }
    std::size_t pos = 0;
    while (pos < s.size()) {
      const std::size_t nl = s.find('\n', pos);
      std::string_view line = s.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
      std::size_t crs = 0;
      while (crs < line.size() && line[line.size() - 1 - crs] == '\r') ++crs;
      line.remove_suffix(crs);
      if (!line.empty()) {
        release_crs();
        prefix(ctx);
        out_ += line;
      }
      if (crs > 0) {
        pending_crs_ += crs;
        cr_ctx_ = ctx;
      }
      if (nl == std::string_view::npos) break;
      end_line(ctx);
      pos = nl + 1;
    }
  }

  // Carriage returns followed by something other than a line feed stay.
  void release_crs() {
    if (pending_crs_ == 0) return;
    prefix(cr_ctx_);
    append_repeat(out_, '\r', pending_crs_);
    pending_crs_ = 0;
  }

  // Ends a line of `ctx`, dropping one held carriage return per level.
  void end_line(const Context* ctx) {
    const std::size_t crs = pending_crs_;
    pending_crs_ = 0;
    // A line that is a lone carriage return is empty once split.
    if (crs == 0 || (crs == 1 && prefixed_ < ctx->level)) {
      newline(ctx);
      return;
    }
    prefix(ctx);
    if (crs > ctx->level) append_repeat(out_, '\r', crs - ctx->level);
    out_ += '\n';
    prefixed_ = 0;
  }

  // Makes sure the prefixes of `ctx` and all its enclosing contexts stand on
  // the current output line.
  void prefix(const Context* ctx) {
    if (prefixed_ >= ctx->level) return;
    write_prefixes(ctx, false);
    prefixed_ = ctx->level;
  }

  // Ends a line of `ctx`. A line that is empty in `ctx` still gets the
  // enclosing prefixes, and a quote marks it with a bare ">".
  void newline(const Context* ctx) {
    if (prefixed_ < ctx->level) write_prefixes(ctx, true);
    out_ += '\n';
    prefixed_ = 0;
  }

  // The prefixes of the levels above `prefixed_` up to `ctx`, outermost
  // first; `empty_line` writes the innermost one in its empty-line form.
  void write_prefixes(const Context* ctx, bool empty_line) {
    chain_.clear();
    for (const Context* c = ctx; c && c->level > prefixed_; c = c->parent) chain_.push_back(c);
    for (std::size_t i = chain_.size(); i-- > 0;) {
      const Context* c = chain_[i];
      if (c->quote) {
        out_ += (empty_line && c == ctx) ? ">" : "> ";
      } else {
        append_repeat(out_, ' ', c->pad + 2);
      }
    }
  }

  void open(bool quote, std::size_t pad) {
    Context c;
    c.serial = static_cast<std::uint32_t>(contexts_.size());
    c.level = cur_->level + 1;
    c.quote = quote;
    c.pad = pad;
    c.parent = cur_;
    c.out_mark = out_.size();
    contexts_.push_back(c);
    cur_ = &contexts_.back();
  }

  // A quote's text loses its trailing white space; if anything is left, its
  // last line is ended in the enclosing context.
  void close_quote() {
    Context* q = cur_;
    cur_ = q->parent;
    drop_held(q->serial);
    if (out_.size() == q->out_mark) return;  // nothing visible: the quote writes nothing
    cur_->note("x");
    write("\n");
  }

  // A list-item child's lines all stay, each ended by a line feed.
  void close_item_child() {
    Context* c = cur_;
    if (c->any && !c->ends_with_newline()) write("\n");
    cur_ = c->parent;
    if (c->any) cur_->note("x\n");
  }

  // One empty line between blocks, whatever the previous block ended with.
  void blank_line() {
    if (cur_->ends_with_blank_line()) return;
    write(cur_->ends_with_newline() ? std::string_view("\n") : std::string_view("\n\n"));
  }

  // ------------------------------------------------------------ blocks

  // md_ := "#" * depth + " "
  void heading_start(std::size_t depth) {
    md_.assign(depth, '#');
    md_ += ' ';
  }

  void md(const InlineRun& run) { inlines(md_, run); }

  // A run as inline Markdown. Adjacent texts are escaped as one, since
  // whether a character is markup can depend on its neighbours ("1" and
  // ". " at the start of a line). A footnote of the run is written as a
  // numbered reference ("[^1]") whose definition follows the document, as
  // readers of footnotes expect; footnotes nested in other inlines keep
  // their inline form.
  void inlines(std::string& out, const InlineRun& run) {
    for (std::size_t i = 0; i < run.size();) {
      const InlineVariant& v = run[i].base();
      if (const auto* text = std::get_if<Text>(&v)) {
        std::size_t j = i + 1;
        if (j < run.size() && std::holds_alternative<Text>(run[j].base())) {
          joined_.assign(text->text.data(), text->text.size());
          for (const Text* next; j < run.size() && (next = std::get_if<Text>(&run[j].base())); ++j)
            joined_.append(next->text.data(), next->text.size());
          append_markdown_text(out, joined_);
        } else {
          append_markdown_text(out, text->text);
        }
        i = j;
        continue;
      }
      if (const auto* note = std::get_if<Footnote>(&v)) {
        notes_.push_back(&note->content);
        out += "[^";
        append_uint(out, notes_.size());
        out += ']';
      } else {
        append_flattened(out, run[i], kMarkdownText);
      }
      ++i;
    }
  }

  // The footnote definitions, each one line: line breaks in a note become
  // spaces. A note met while writing another gets its number and comes later.
  void footnotes() {
    for (std::size_t n = 0; n < notes_.size(); ++n) {
      blank_line();
      md_.assign("[^");
      append_uint(md_, n + 1);
      md_ += "]: ";
      line_.clear();
      inlines(line_, *notes_[n]);
      for (char& c : line_)
        if (c == '\n' || c == '\r') c = ' ';
      md_ += line_;
      md_ += '\n';
      write(md_);
    }
  }

  // A run that starts a line after a marker ("- ", "1. "): written alone
  // first, so that its text is escaped as the start of a line (a list item
  // "- x" must not read back as a nested list).
  void md_line(const InlineRun& run) {
    line_.clear();
    inlines(line_, run);
    md_ += line_;
  }

  // A caption as its own emphasised line, so that its text stays beside the
  // table or image it belongs to.
  void caption_line(const std::optional<InlineRun>& caption) {
    if (!caption || flattened(*caption, kPlainText).find_first_not_of(" \t\r\n") == std::string::npos) return;
    // "_" rather than "*": the caption may itself open or end with emphasis.
    md_ += "\n_";
    md(*caption);
    while (!md_.empty() && (md_.back() == ' ' || md_.back() == '\n' || md_.back() == '\t')) md_.pop_back();
    md_ += "_\n";
  }

  void children(const vyr_core::Vector<vyr_core::Block>& blocks, std::size_t depth) {
    for (const Block& b : blocks) {
      blank_line();
      block(b, depth);
    }
  }

  void block(const Block& b, std::size_t depth) {
    std::visit(Overload{
                   [&](const Section& s) {
                     heading_start(depth);
                     md(s.title);
                     md_ += '\n';
                     write(md_);
                     children(s.children, depth + 1);
                   },
                   [&](const Paragraph& p) {
                     md_.clear();
                     md(p.content);
                     md_ += '\n';
                     write(md_);
                   },
                   [&](const SemanticBlock& s) {
                     md_.assign("**");
                     md_ += variant_name(s.block_type);
                     md_ += ":**";
                     if (s.title) {
                       md_ += ' ';
                       md(*s.title);
                     }
                     md_ += "\n\n";
                     md(s.content);
                     md_ += '\n';
                     write(md_);
                   },
                   [&](const Callout& c) {
                     md_.assign("> **");
                     md_ += variant_name(c.callout_type);
                     md_ += ":** ";
                     md(c.content);
                     md_ += '\n';
                     write(md_);
                   },
                   [&](const Table& t) { table(t); },
                   [&](const Figure& f) {
                     md_.assign("![");
                     if (f.meta.alt) append_markdown_text(md_, *f.meta.alt);
                     md_ += "](";
                     md_ += f.src;
                     md_ += ")\n";
                     caption_line(f.caption);
                     write(md_);
                   },
                   [&](const Audio& a) { media_link(a, "Audio"); },
                   [&](const Video& v) { media_link(v, "Video"); },
                   [&](const CodeBlock& c) {
                     const std::string_view code = unicode::trim_end(c.code);
                     const std::size_t fence = code_fence(code);
                     md_.assign(fence, '`');
                     if (c.lang) md_ += *c.lang;
                     md_ += '\n';
                     md_ += code;
                     md_ += '\n';
                     md_.append(fence, '`');
                     md_ += '\n';
                     write(md_);
                   },
                   [&](const BlockQuote& q) {
                     if (q.content.empty()) return;
                     open(true, 0);
                     bool first = true;
                     for (const Block& child : q.content) {
                       if (!first) write("\n");
                       first = false;
                       block(child, 2);
                     }
                     close_quote();
                   },
                   [&](const List& l) { list(l.items, l.ordered, 0); },
                   [&](const SkillBlock& s) { skill(s, depth); },
                   [&](const ThematicBreak&) { write("---\n"); },
               },
               b.kind.base());
  }

  // The fence of a code block: three backticks, or one more than the
  // longest run of them that starts a line of the code (after up to three
  // spaces), which would otherwise close the block early.
  static std::size_t code_fence(std::string_view code) {
    std::size_t longest = 0;
    for (std::size_t at = 0; at < code.size();) {
      std::size_t i = at;
      while (i < code.size() && i - at < 3 && code[i] == ' ') ++i;
      std::size_t run = 0;
      while (i + run < code.size() && code[i + run] == '`') ++run;
      longest = std::max(longest, run);
      const std::size_t nl = code.find('\n', i + run);
      if (nl == std::string_view::npos) break;
      at = nl + 1;
    }
    return std::max<std::size_t>(3, longest + 1);
  }

  // A pipe table: the header row is as wide as the widest row (a reader
  // drops the cells of a row past the header's width) and is there even when
  // the table has no header cells, since a pipe table cannot be read without
  // one. A table with no cell at all writes nothing.
  void table(const Table& t) {
    std::size_t width = t.headers.size();
    for (const auto& row : t.rows) width = std::max(width, row.size());
    if (width == 0) return;
    md_.assign("|");
    for (std::size_t i = 0; i < width; ++i) {
      md_ += ' ';
      if (i < t.headers.size()) cell(t.headers[i]);
      md_ += " |";
    }
    md_ += "\n|";
    for (std::size_t i = 0; i < width; ++i) md_ += " --- |";
    md_ += '\n';
    for (const auto& row : t.rows) {
      md_ += '|';
      for (const InlineRun& c : row) {
        md_ += ' ';
        cell(c);
        md_ += " |";
      }
      md_ += '\n';
    }
    caption_line(t.caption);
    write(md_);
  }

  // A cell's text with every "|" written "\|": a bare one would end the cell
  // and move every later cell of the row (inside code too, where a reader of
  // pipe tables also reads "\|" as "|"). A row is one line, so a line break
  // in a cell is written as a space.
  void cell(const InlineRun& run) {
    cell_.clear();
    inlines(cell_, run);
    for (char ch : cell_) {
      if (ch == '\n') {
        while (md_.size() > 0 && md_.back() == ' ') md_.pop_back();
        md_ += ' ';
        continue;
      }
      if (ch == '|') md_ += '\\';
      md_ += ch;
    }
  }

  void media_link(const Media& m, std::string_view fallback) {
    md_.assign("[");
    if (m.caption)
      md(*m.caption);
    else
      md_ += fallback;
    if (m.meta.duration) {
      md_ += " (";
      append_rounded_whole(md_, *m.meta.duration);
      md_ += "s)";
    }
    md_ += "](";
    md_ += m.src;
    md_ += ")\n";
    write(md_);
  }

  // The children of an item are indented to the width of its marker ("- "
  // two, "1. " three, "10. " four): less, and a reader takes a nested list
  // for a sibling of the list it belongs to.
  void list(const vyr_core::Vector<vyr_core::ListItem>& items, bool ordered, std::size_t indent) {
    std::size_t number = 0;
    for (const ListItem& item : items) {
      md_.assign(indent, ' ');
      if (ordered) {
        append_uint(md_, ++number);
        md_ += ". ";
      } else {
        md_ += "- ";
      }
      const std::size_t child_indent = md_.size();
      md_line(item.content);
      md_ += '\n';
      write(md_);
      bool first = true;
      for (const Block& child : item.children) {
        // Children apart: run together, a reader makes the item tight and
        // joins their paragraphs into its text, out of order.
        if (!first) write("\n");
        first = false;
        if (const auto* nested = std::get_if<List>(&child.kind.base())) {
          list(nested->items, nested->ordered, child_indent);
        } else {
          open(false, child_indent - 2);
          block(child, 2);
          close_item_child();
        }
      }
    }
  }

  void skill(const SkillBlock& s, std::size_t depth) {
    heading_start(depth);
    if (s.skill_type != SkillBlockType::Skill) {
      // The block's own title follows its type, so that no text is lost.
      md_ += name_of(kSkillHeading, s.skill_type);
      if (s.title && !s.title->empty()) {
        md_ += ": ";
        md(*s.title);
      }
      md_ += '\n';
      content_paragraph(s.content);
      write(md_);
      children(s.children, depth + 1);
      return;
    }
    if (s.title)
      md(*s.title);
    else if (auto name = s.attrs.get("name"))
      md_ += *name;
    else
      md_ += "Skill";
    md_ += '\n';
    content_paragraph(s.content);
    write(md_);
    // The children in their own order; each run of steps is one numbered
    // list of their titles and content under a "Steps" heading, a step's
    // own blocks under its item.
    bool in_steps = false;
    for (const Block& child : s.children) {
      const auto* step = std::get_if<SkillBlock>(&child.kind.base());
      if (!step || step->skill_type != SkillBlockType::Step) {
        in_steps = false;
        blank_line();
        block(child, depth + 1);
        continue;
      }
      md_.clear();
      if (!in_steps) {
        blank_line();
        md_.append(depth + 1, '#');
        md_ += " Steps\n\n";
        in_steps = true;
      }
      auto order = step->attrs.get("order");
      const std::size_t marker_start = md_.size();
      md_ += order ? *order : std::string_view("1");
      md_ += ". ";
      const std::size_t child_indent = md_.size() - marker_start;
      line_.clear();
      if (step->title && !step->title->empty()) {
        line_ += "**";
        inlines(line_, *step->title);
        line_ += "**";
        if (!step->content.empty()) line_ += ": ";
      }
      inlines(line_, step->content);
      md_ += line_;
      md_ += '\n';
      write(md_);
      // A step's own blocks stand under it, as a list item's do.
      bool first = true;
      for (const Block& sub : step->children) {
        if (!first) write("\n");
        first = false;
        open(false, child_indent - 2);
        block(sub, 2);
        close_item_child();
      }
    }
  }

  void content_paragraph(const InlineRun& content) {
    if (content.empty()) return;
    md_ += '\n';
    md(content);
    md_ += '\n';
  }

  struct Run {
    const Context* ctx;
    std::size_t end;  // end offset of the run in held_
  };

  std::string& out_;
  std::deque<Context> contexts_;
  Context* cur_;
  std::string held_;
  std::vector<Run> runs_;
  std::size_t pending_crs_ = 0;  // carriage returns held at the end of the current line
  const Context* cr_ctx_ = nullptr;
  std::uint32_t prefixed_ = 0;  // levels whose prefix stands on the current output line
  std::vector<const Context*> chain_;
  std::string md_;                       // the text of the block being written, before it is streamed
  std::string cell_;                     // one table cell's text, before its pipes are escaped
  std::string line_;                     // a run that starts a line after a list marker
  std::vector<const InlineRun*> notes_;  // footnotes in the order of their numbers
  std::string joined_;                   // adjacent texts of a run, escaped as one
};

}  // namespace

std::string emit_markdown(const Document& doc, std::size_t source_size) {
  std::string out = vyr_core::take_spare_string();  // pages already in place
  out.reserve(source_size + 4096);
  Writer(out).document(doc);
  return out;
}

}  // namespace emitter

std::string render_markdown(const vyr_core::Document& doc, std::size_t source_size) {
  return emitter::emit_markdown(doc, source_size);
}

}  // namespace vyr_markdown
