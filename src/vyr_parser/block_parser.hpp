// The block parser's internals, shared by the line grammar (block.cpp) and the
// directive reader (directives.cpp).
//
// A parser works over a list of lines, each a view of its bytes plus the byte
// offset it has in the text being parsed. Nested texts (quote contents,
// list-item continuations, section bodies) are never copied: their lines are
// views into the outer source with offsets recomputed as if the lines had been
// joined by line feeds, which is exactly the text the spans count in.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "vyr_core/model.hpp"

namespace vyr_parser::detail {

using namespace vyr_core;

struct Line {
  std::string_view text;
  std::uint64_t offset;
  std::uint64_t end() const { return offset + text.size(); }
};

// Splits at line feeds; a final line feed adds no empty line; "" is one line.
std::vector<Line> split_lines(std::string_view text);

// Lines of a nested text: the pieces joined by line feeds and split again.
std::vector<Line> nested_lines(const std::vector<std::string_view>& pieces);

struct DirectiveLine {
  std::string_view name;
  Attrs attrs;
  std::string_view inline_text;  // trimmed
};

// `line` starts with "@".
DirectiveLine split_directive(std::string_view line);

class BlockParser {
 public:
  // `depth` is how many blocks enclose this text; a nested text reads no
  // metadata header.
  BlockParser(std::vector<Line> lines, std::size_t depth, bool read_header)
      : lines_(std::move(lines)), depth_(depth), read_header_(read_header) {}

  Document parse();

 private:
  friend struct DirectiveReader;

  bool at_end() const { return pos_ >= lines_.size(); }
  const Line& line() const { return lines_[pos_]; }

  Block parse_thematic_break();
  Block parse_fence();
  Block parse_block_quote();
  Block parse_unordered_list();
  Block parse_ordered_list();
  Block parse_paragraph();
  Block parse_directive();
  Block parse_skill_block(SkillBlockType type, Attrs attrs, std::string_view inline_text, std::uint64_t start,
                          std::size_t level);

  // Blocks of a nested text whose blocks sit at depth_ + 1.
  vyr_core::Vector<vyr_core::Block> parse_nested(const std::vector<std::string_view>& pieces) const;

  // A paragraph from `pos_` on: the current line, then lines until one stops it.
  std::vector<std::string_view> take_paragraph_lines();

  std::vector<Line> lines_;
  std::size_t pos_ = 0;
  std::size_t depth_;
  bool read_header_;
};

// Paragraph lines joined with single spaces.
std::string join(const std::vector<std::string_view>& pieces, char sep);

// The inline run of `pieces` joined by `sep`; a single piece is parsed where
// it stands, without a joined copy.
InlineRun join_inlines(const std::vector<std::string_view>& pieces, char sep);

}  // namespace vyr_parser::detail
