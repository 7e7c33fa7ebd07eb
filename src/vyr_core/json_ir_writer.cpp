// Model to pretty JSON IR. Records write their fields in model order; variants
// write "type" first. Absent optionals of variants and Attrs are null; absent
// MediaMeta fields are left out.

#include "vyr_core/json_ir.hpp"
#include "vyr_core/json_writer.hpp"
#include "vyr_core/overload.hpp"

namespace vyr_core {

namespace {

class IrWriter {
 public:
  explicit IrWriter(std::string& out) : w_(out) {}

  void document(const Document& d) {
    w_.begin_object();
    w_.key("metadata");
    map(d.metadata);
    w_.key("blocks");
    blocks(d.blocks);
    w_.end_object();
  }

  void block(const Block& b) {
    w_.begin_object();
    w_.key("kind");
    kind(b.kind);
    w_.key("span");
    w_.begin_object();
    w_.key("start");
    w_.uint(b.span.start);
    w_.key("end");
    w_.uint(b.span.end);
    w_.end_object();
    w_.end_object();
  }

 private:
  void map(const OrderedMap& m) {
    w_.begin_object();
    for (const auto& [k, v] : m) w_.member(k, v);
    w_.end_object();
  }

  void attrs(const Attrs& a) {
    w_.key("attrs");
    w_.begin_object();
    w_.key("id");
    if (a.id) w_.string(*a.id);
    else w_.null();
    w_.key("pairs");
    map(a.pairs);
    w_.end_object();
  }

  void blocks(const std::vector<Block>& bs) {
    w_.begin_array();
    for (const Block& b : bs) block(b);
    w_.end_array();
  }

  void run(const InlineRun& r) {
    w_.begin_array();
    for (const Inline& i : r) inline_(i);
    w_.end_array();
  }

  void optional_run(std::string_view key, const std::optional<InlineRun>& r) {
    w_.key(key);
    if (r) run(*r);
    else w_.null();
  }

  void type(std::string_view name) { w_.member("type", name); }

  void media(std::string_view name, const Media& m) {
    type(name);
    attrs(m.attrs);
    optional_run("caption", m.caption);
    w_.member("src", m.src);
    w_.key("meta");
    w_.begin_object();
    if (m.meta.alt) w_.member("alt", *m.meta.alt);
    if (m.meta.width) {
      w_.key("width");
      w_.uint(*m.meta.width);
    }
    if (m.meta.height) {
      w_.key("height");
      w_.uint(*m.meta.height);
    }
    if (m.meta.duration) {
      w_.key("duration");
      w_.number(*m.meta.duration);
    }
    if (m.meta.mime) w_.member("mime", *m.meta.mime);
    if (m.meta.poster) w_.member("poster", *m.meta.poster);
    w_.end_object();
  }

  void kind(const BlockKind& k) {
    w_.begin_object();
    std::visit(
        Overload{
            [&](const Section& s) {
              type("Section");
              attrs(s.attrs);
              w_.key("title");
              run(s.title);
              w_.key("children");
              blocks(s.children);
            },
            [&](const Paragraph& p) {
              type("Paragraph");
              w_.key("content");
              run(p.content);
            },
            [&](const SemanticBlock& s) {
              type("SemanticBlock");
              w_.member("block_type", variant_name(s.block_type));
              attrs(s.attrs);
              optional_run("title", s.title);
              w_.key("content");
              run(s.content);
            },
            [&](const Callout& c) {
              type("Callout");
              w_.member("callout_type", variant_name(c.callout_type));
              attrs(c.attrs);
              w_.key("content");
              run(c.content);
            },
            [&](const Table& t) {
              type("Table");
              attrs(t.attrs);
              optional_run("caption", t.caption);
              w_.key("headers");
              w_.begin_array();
              for (const InlineRun& cell : t.headers) run(cell);
              w_.end_array();
              w_.key("rows");
              w_.begin_array();
              for (const auto& row : t.rows) {
                w_.begin_array();
                for (const InlineRun& cell : row) run(cell);
                w_.end_array();
              }
              w_.end_array();
            },
            [&](const Figure& m) { media("Figure", m); },
            [&](const Audio& m) { media("Audio", m); },
            [&](const Video& m) { media("Video", m); },
            [&](const CodeBlock& c) {
              type("CodeBlock");
              w_.key("lang");
              if (c.lang) w_.string(*c.lang);
              else w_.null();
              attrs(c.attrs);
              w_.member("code", c.code);
            },
            [&](const BlockQuote& q) {
              type("BlockQuote");
              w_.key("content");
              blocks(q.content);
            },
            [&](const List& l) {
              type("List");
              w_.key("ordered");
              w_.boolean(l.ordered);
              w_.key("items");
              w_.begin_array();
              for (const ListItem& item : l.items) {
                w_.begin_object();
                w_.key("content");
                run(item.content);
                w_.key("children");
                blocks(item.children);
                w_.end_object();
              }
              w_.end_array();
            },
            [&](const SkillBlock& s) {
              type("SkillBlock");
              w_.member("skill_type", variant_name(s.skill_type));
              attrs(s.attrs);
              optional_run("title", s.title);
              w_.key("content");
              run(s.content);
              w_.key("children");
              blocks(s.children);
            },
            [&](const ThematicBreak&) { type("ThematicBreak"); },
        },
        k.base());
    w_.end_object();
  }

  void inline_(const Inline& i) {
    w_.begin_object();
    std::visit(Overload{
                   [&](const Text& t) {
                     type("Text");
                     w_.member("text", t.text);
                   },
                   [&](const Emphasis& e) {
                     type("Emphasis");
                     w_.key("content");
                     run(e.content);
                   },
                   [&](const Strong& s) {
                     type("Strong");
                     w_.key("content");
                     run(s.content);
                   },
                   [&](const InlineCode& c) {
                     type("InlineCode");
                     w_.member("code", c.code);
                   },
                   [&](const Link& l) {
                     type("Link");
                     w_.key("text");
                     run(l.text);
                     w_.member("url", l.url);
                   },
                   [&](const Image& im) {
                     type("Image");
                     w_.member("alt", im.alt);
                     w_.member("src", im.src);
                   },
                   [&](const Reference& r) {
                     type("Reference");
                     w_.member("target", r.target);
                   },
                   [&](const Footnote& f) {
                     type("Footnote");
                     w_.key("content");
                     run(f.content);
                   },
                   [&](const SoftBreak&) { type("SoftBreak"); },
                   [&](const HardBreak&) { type("HardBreak"); },
               },
               i.base());
    w_.end_object();
  }

  JsonWriter w_;
};

}  // namespace

std::string write_document_json(const Document& doc) {
  std::string out;
  IrWriter(out).document(doc);
  return out;
}

std::string write_block_json(const Block& block) {
  std::string out;
  IrWriter(out).block(block);
  return out;
}

}  // namespace vyr_core
