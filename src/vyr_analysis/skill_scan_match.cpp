// Building the automaton: a trie of the patterns, failure links by breadth
// first search, then the dense table in which every (state, class) pair
// holds its final successor, so matching never follows a failure link.
#include "vyr_analysis/skill_scan_match.hpp"

#include <array>
#include <cstring>
#include <stdexcept>

namespace vyr_analysis::skill_scan::detail {

namespace {

unsigned char fold(unsigned char c) { return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c + 32) : c; }

}  // namespace

Matcher::Matcher(const std::vector<Pattern>& patterns) : patterns_(patterns) {
  // Byte classes: one per distinct (folded) byte the patterns use, 0 for the rest.
  for (const Pattern& p : patterns_)
    for (unsigned char c : p.text)
      if (cls_[fold(c)] == 0) cls_[fold(c)] = static_cast<unsigned char>(classes_++);
  if (classes_ > 255) throw std::length_error("too many byte classes");
  for (unsigned c = 'A'; c <= 'Z'; ++c) cls_[c] = cls_[c + 32];

  // The trie, with -1 for a missing edge.
  std::vector<std::int32_t> next(classes_, -1);
  std::vector<std::vector<std::uint16_t>> outs(1);
  for (std::size_t k = 0; k < patterns_.size(); ++k) {
    std::size_t state = 0;
    for (unsigned char c : patterns_[k].text) {
      const std::size_t slot = state * classes_ + cls_[c];
      if (next[slot] < 0) {
        next[slot] = static_cast<std::int32_t>(outs.size());
        outs.emplace_back();
        next.resize(next.size() + classes_, -1);
      }
      state = static_cast<std::size_t>(next[slot]);
    }
    outs[state].push_back(static_cast<std::uint16_t>(k));
  }
  const std::size_t states = outs.size();
  if (states >= 65536) throw std::length_error("too many automaton states");

  // Breadth first: each state's failure target is complete before its children.
  std::vector<std::uint32_t> fail(states, 0), queue;
  queue.reserve(states);
  delta_.assign(states * classes_, 0);
  for (std::uint32_t c = 0; c < classes_; ++c) {
    std::int32_t t = next[c];
    if (t > 0) {
      delta_[c] = static_cast<std::uint16_t>(t);
      queue.push_back(static_cast<std::uint32_t>(t));
    }
  }
  for (std::size_t qi = 0; qi < queue.size(); ++qi) {
    const std::uint32_t u = queue[qi];
    for (std::uint16_t k : outs[fail[u]]) outs[u].push_back(k);
    for (std::uint32_t c = 0; c < classes_; ++c) {
      std::int32_t t = next[u * classes_ + c];
      if (t > 0) {
        fail[t] = delta_[fail[u] * classes_ + c];
        delta_[u * classes_ + c] = static_cast<std::uint16_t>(t);
        queue.push_back(static_cast<std::uint32_t>(t));
      } else {
        delta_[u * classes_ + c] = delta_[fail[u] * classes_ + c];
      }
    }
  }
  out_offset_.reserve(states + 1);
  for (const auto& o : outs) {
    out_offset_.push_back(static_cast<std::uint32_t>(out_.size()));
    out_.insert(out_.end(), o.begin(), o.end());
  }
  out_offset_.push_back(static_cast<std::uint32_t>(out_.size()));
}

}  // namespace vyr_analysis::skill_scan::detail
