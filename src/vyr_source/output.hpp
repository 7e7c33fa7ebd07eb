// The VYR writer's output text. The writer appends tens of thousands of
// short pieces (a marker, a line feed, a word run) per megabyte; std::string's
// append and push_back are out-of-line calls that check length limits and
// the small-string case each time, which was a tenth of the writer's work.
// Here an append is one capacity compare and a copy. The few edits the
// writer makes behind itself (dropping a marker it could not close, trimming
// a line end) shrink or shift the text in place. The storage is a string
// whose size runs ahead of the text, so the finished text is handed over
// without a copy. Its capacity is reserved at the start, which costs nothing
// until it is touched; the string's size is moved on a window at a time,
// zero-filling just ahead of the writing, so a generous reserve costs no
// fill and no page faults for the part never written.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

#include "vyr_core/arena.hpp"

namespace vyr_source {

class Output {
 public:
  // Starts from the thread's spare string: its pages are in place, and the
  // part its last text filled needs no zero fill.
  explicit Output(std::size_t reserve) : buf_(vyr_core::take_spare_storage()) {
    if (buf_.capacity() < reserve) {
      buf_.clear();  // nothing of the old text is copied on growing
      buf_.reserve(reserve);
    }
    data_ = buf_.data();
    cap_ = buf_.size();
  }
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  char back() const { return data_[size_ - 1]; }
  char operator[](std::size_t i) const { return data_[i]; }
  std::string_view view() const { return {data_, size_}; }
  // The text, handed over: the output is left empty.
  std::string take() {
    buf_.resize(size_);
    data_ = nullptr;
    size_ = cap_ = 0;
    return std::move(buf_);
  }

  [[gnu::always_inline]] void operator+=(char c) {
    if (size_ == cap_) grow(1);
    data_[size_++] = c;
  }
  [[gnu::always_inline]] void operator+=(std::string_view s) { append(s.data(), s.size()); }
  [[gnu::always_inline]] void append(const char* from, const char* to) {
    append(from, static_cast<std::size_t>(to - from));
  }
  [[gnu::always_inline]] void append(const char* p, std::size_t n) {
    if (cap_ - size_ < n) grow(n);
    if (n != 0) std::memcpy(data_ + size_, p, n);  // an empty view may hold no pointer
    size_ += n;
  }

  // Shrinking only: the writer never grows its text by resizing.
  void resize(std::size_t n) { size_ = n < size_ ? n : size_; }
  void pop_back() { --size_; }
  void erase(std::size_t at, std::size_t n) {
    std::memmove(data_ + at, data_ + at + n, size_ - at - n);
    size_ -= n;
  }
  void insert(std::size_t at, char c) {
    if (size_ == cap_) grow(1);
    std::memmove(data_ + at + 1, data_ + at, size_ - at);
    data_[at] = c;
    ++size_;
  }

 private:
  [[gnu::noinline]] void grow(std::size_t more) {
    static constexpr std::size_t kWindow = 64 * 1024;
    const std::size_t need = size_ + more;
    if (need > buf_.capacity()) {
      buf_.resize(size_);  // only the text is copied into the larger block
      buf_.reserve(std::max(buf_.capacity() * 2, need));
    }
    buf_.resize(std::min(buf_.capacity(), std::max(need, buf_.size() + kWindow)));
    data_ = buf_.data();
    cap_ = buf_.size();
  }

  // The storage: its size is how far it is filled (cap_), and only the
  // first size_ bytes are text.
  std::string buf_;
  char* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t cap_ = 0;
};

}  // namespace vyr_source
