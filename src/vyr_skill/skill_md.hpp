// Where the parts of a SKILL.md text stand: the one reading of its front
// matter that the skill scan, the format checks and the command line share.
//
// The Agent Skills format puts YAML front matter first, between two "---"
// lines. Read here:
//   - a UTF-8 byte order mark before the first line is skipped;
//   - blank lines before the opener are skipped (and counted, so the format
//     checks can say the front matter must begin on the first line);
//   - the opener and the closer are lines that are "---" once trailing
//     spaces, tabs and a carriage return are dropped: "----" or "--- x" is
//     neither, and "..." does not close;
//   - an opener without a closer is no front matter: the whole text is body.
// The SKILL.md importer keeps its own, older reading (it searches for the
// first "\n---"), which differs only on lines that start with "---" and go
// on, and on a closer right after the opener.
#pragma once

#include <cstddef>
#include <string_view>

namespace vyr_skill::skill_md {

struct Range {
  std::size_t begin = 0, end = 0;  // byte offsets; end excludes the line feed
};

struct Layout {
  std::size_t bom = 0;                 // 3 when the text starts with a byte order mark
  std::size_t blank_lines_before = 0;  // blank lines before the opener
  bool opened = false;                 // an opener was found
  bool closed = false;                 // and a closer after it: there is front matter
  Range opener, closer;                // the two lines, when found
  Range front;                         // the text between them
  std::size_t body = 0;                // the first byte of the body
};

Layout read_layout(std::string_view text);

}  // namespace vyr_skill::skill_md
