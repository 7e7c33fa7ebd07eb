// One pass over a text finds every occurrence of every pattern of a fixed
// table: an Aho-Corasick automaton compiled into a dense transition table
// over byte classes (ASCII letters folded to lower case, so patterns are
// written in lower case and match any case). The table is built once per
// process; matching costs two loads per byte whatever the table holds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace vyr_analysis::skill_scan::detail {

enum PatternFlags : std::uint8_t {
  kLeftBoundary = 1,   // the byte before is not a letter, digit or '_'
  kRightBoundary = 2,  // the byte after is not a letter, digit or '_'
};

struct Pattern {
  std::string_view text;  // lower case; at least one byte
  std::uint8_t signal;
  std::uint8_t flags;
};

inline bool is_word_byte(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

class Matcher {
 public:
  explicit Matcher(const std::vector<Pattern>& patterns);

  // Calls on_match(pattern_index, begin, end) for every occurrence, in order
  // of end offset.
  template <class F>
  void run(std::string_view text, F&& on_match) const {
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    std::uint32_t state = 0;
    for (std::size_t i = 0; i < n; ++i) {
      state = delta_[state * classes_ + cls_[s[i]]];
      std::uint32_t a = out_offset_[state], b = out_offset_[state + 1];
      for (; a < b; ++a) {
        const std::uint16_t k = out_[a];
        const Pattern& p = patterns_[k];
        const std::size_t begin = i + 1 - p.text.size();
        if ((p.flags & kLeftBoundary) && begin > 0 && is_word_byte(s[begin - 1])) continue;
        if ((p.flags & kRightBoundary) && i + 1 < n && is_word_byte(s[i + 1])) continue;
        on_match(k, begin, i + 1);
      }
    }
  }

  const Pattern& pattern(std::size_t k) const { return patterns_[k]; }

 private:
  std::vector<Pattern> patterns_;
  std::uint32_t classes_ = 1;
  unsigned char cls_[256] = {};
  std::vector<std::uint16_t> delta_;
  std::vector<std::uint32_t> out_offset_;
  std::vector<std::uint16_t> out_;
};

}  // namespace vyr_analysis::skill_scan::detail
