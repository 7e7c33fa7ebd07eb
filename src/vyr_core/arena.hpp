// One allocation arena per API call for the document tree. The tree's strings
// and vectors use ArenaAllocator, which takes memory from the arena that an
// ArenaScope has installed on the current thread, or from the ordinary heap
// when no scope is active. The arena hands out memory by bumping a pointer
// through geometrically growing chunks and gives it all back at once when
// the outermost scope ends, so building a document costs no malloc per word
// and tearing it down no free per node.
//
// The rule that keeps this safe: a value that took memory inside a scope
// must be gone before that scope ends, and must stay on its thread. Every
// vyr_api entry point opens a scope and returns only plain std::strings,
// bools and vectors of those, so no tree leaves a call. Nested scopes share
// the outermost arena, so a document one API call builds for another is
// never released while in use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <new>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#define VYR_ARENA_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VYR_ARENA_ASAN 1
#endif
#endif

#ifdef VYR_ARENA_ASAN
#include <sanitizer/asan_interface.h>
#endif

namespace vyr_core {

class Arena {
 public:
  Arena() = default;
  Arena(const Arena&) = delete;
  Arena& operator=(const Arena&) = delete;
  ~Arena();

  void* allocate(std::size_t bytes, std::size_t align) {
    std::uintptr_t p = (cur_ + (align - 1)) & ~std::uintptr_t(align - 1);
    if (p > end_ || end_ - p < bytes) return allocate_slow(bytes, align);
    last_ = p;
    cur_ = p + bytes;
#ifdef VYR_ARENA_ASAN
    ASAN_UNPOISON_MEMORY_REGION(reinterpret_cast<void*>(p), bytes);
#endif
    return reinterpret_cast<void*>(p);
  }

  // True when `p` is this arena's, which the caller then must not free. The
  // latest allocation is taken back, so a string or vector that grows while
  // nothing else is allocated reuses its old room.
  bool release(void* p, std::size_t bytes) {
    auto q = reinterpret_cast<std::uintptr_t>(p);
    if (q == last_ && q + bytes == cur_) {
      cur_ = last_;
      last_ = 0;
#ifdef VYR_ARENA_ASAN
      ASAN_POISON_MEMORY_REGION(p, bytes);
#endif
      return true;
    }
    return owns(q);
  }

  // Bytes taken from the heap for chunks (for tests and benchmarks).
  std::size_t reserved() const { return reserved_; }

 private:
  struct Chunk {
    std::uintptr_t begin;
    std::uintptr_t end;
  };

  void* allocate_slow(std::size_t bytes, std::size_t align);
  bool owns(std::uintptr_t q) const {
    // Newest first: the newest chunk is the largest and holds most nodes.
    for (auto it = chunks_.rbegin(); it != chunks_.rend(); ++it) {
      if (q >= it->begin && q < it->end) return true;
    }
    return false;
  }

  std::uintptr_t cur_ = 0;
  std::uintptr_t end_ = 0;
  std::uintptr_t last_ = 0;
  std::size_t reserved_ = 0;
  std::vector<Chunk> chunks_;
};

namespace detail {
inline thread_local Arena* current_arena = nullptr;
}

// Installs an arena on this thread for its lifetime, unless one is already
// installed (then it shares that one). Declare it before any tree value in
// the function, so that those values die first.
class ArenaScope {
 public:
  ArenaScope() {
    if (detail::current_arena == nullptr) {
      owned_ = new Arena;
      detail::current_arena = owned_;
    }
  }
  ~ArenaScope() {
    if (owned_ != nullptr) {
      detail::current_arena = nullptr;
      delete owned_;
    }
  }
  ArenaScope(const ArenaScope&) = delete;
  ArenaScope& operator=(const ArenaScope&) = delete;

 private:
  Arena* owned_ = nullptr;
};

// The arena installed on this thread, or nullptr.
inline Arena* current_arena() { return detail::current_arena; }

template <class T>
struct ArenaAllocator {
  using value_type = T;
  using is_always_equal = std::true_type;
  using propagate_on_container_move_assignment = std::true_type;

  ArenaAllocator() noexcept = default;
  template <class U>
  ArenaAllocator(const ArenaAllocator<U>&) noexcept {}

  T* allocate(std::size_t n) {
    if (n > std::numeric_limits<std::size_t>::max() / sizeof(T)) throw std::bad_array_new_length();
    if (Arena* a = detail::current_arena) return static_cast<T*>(a->allocate(n * sizeof(T), alignof(T)));
    return static_cast<T*>(::operator new(n * sizeof(T)));
  }
  void deallocate(T* p, std::size_t n) noexcept {
    if (Arena* a = detail::current_arena; a != nullptr && a->release(p, n * sizeof(T))) return;
    ::operator delete(p);
  }

  template <class U>
  bool operator==(const ArenaAllocator<U>&) const noexcept {
    return true;
  }
};

// The tree's string. It converts to std::string_view implicitly; to and from
// std::string explicitly (std::string(s), or to_string below).
using String = std::basic_string<char, std::char_traits<char>, ArenaAllocator<char>>;

template <class T>
using Vector = std::vector<T, ArenaAllocator<T>>;

inline std::string to_std(std::string_view s) { return std::string(s); }

// Comparisons and concatenation with std::string, found by argument-dependent
// lookup through the allocator, so that code comparing a tree string with a
// plain one reads as it would with two std::strings.
inline bool operator==(const String& a, const std::string& b) { return std::string_view(a) == std::string_view(b); }
inline std::string operator+(const std::string& a, const String& b) {
  std::string r;
  r.reserve(a.size() + b.size());
  r.append(a).append(b);
  return r;
}
inline std::string operator+(std::string&& a, const String& b) { return std::move(a.append(b)); }
inline std::string operator+(const String& a, const std::string& b) {
  std::string r;
  r.reserve(a.size() + b.size());
  r.append(a).append(b);
  return r;
}

}  // namespace vyr_core
