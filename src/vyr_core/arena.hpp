// One allocation arena per API call for the document tree. The tree's strings
// and vectors use ArenaAllocator, which takes memory from the arena that an
// ArenaScope has installed on the current thread, or from the ordinary heap
// when no scope is active. The arena hands out memory by bumping a pointer
// through chunks that double up to 4 MB, reuses released room by size, and
// gives it all back at once when the outermost scope ends, so building a
// document costs no malloc per word and tearing it down no free per node.
// Up to 16 MB of those chunks stay with the thread for its next call.
//
// The rule that keeps this safe: a value that took memory inside a scope
// must be gone before that scope ends, and must stay on its thread. Every
// vyr_api entry point opens a scope and returns only plain std::strings,
// bools and vectors of those, so no tree leaves a call. Nested scopes share
// the outermost arena, so a document one API call builds for another is
// never released while in use.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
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
  // Blocks up to this size come from the arena; larger ones (a long code
  // block, the vector of a document's top-level blocks) from the heap, which
  // gives back what a growing vector leaves behind.
  static constexpr std::size_t kMaxBlock = 4096;
  static constexpr std::size_t kGrain = 16;

  Arena() = default;
  Arena(const Arena&) = delete;
  Arena& operator=(const Arena&) = delete;
  ~Arena();

  // `bytes` at most kMaxBlock; alignment at most kGrain.
  void* allocate(std::size_t bytes) {
    const std::size_t size = round(bytes);
    void* p;
#ifndef VYR_ARENA_ASAN
    if (void* f = free_[size / kGrain]) {
      free_[size / kGrain] = *static_cast<void**>(f);
      return f;
    }
#endif
    if (end_ - cur_ < size) {
      p = allocate_slow(size);
    } else {
      p = reinterpret_cast<void*>(cur_);
      cur_ += size;
    }
#ifdef VYR_ARENA_ASAN
    ASAN_UNPOISON_MEMORY_REGION(p, bytes);
#endif
    return p;
  }

  // True when `p` is this arena's; its room then serves the next request of
  // its size, and the caller must not free it. Under AddressSanitizer the
  // room is poisoned instead and never handed out again, so that a use after
  // release is reported.
  bool release(void* p, std::size_t bytes) {
    if (!owns(reinterpret_cast<std::uintptr_t>(p))) return false;
    const std::size_t size = round(bytes);
#ifdef VYR_ARENA_ASAN
    ASAN_POISON_MEMORY_REGION(p, size);
#else
    *static_cast<void**>(p) = free_[size / kGrain];
    free_[size / kGrain] = p;
#endif
    return true;
  }

  // Bytes taken from the heap for chunks (for tests and benchmarks).
  std::size_t reserved() const { return reserved_; }

 private:
  struct Chunk {
    std::uintptr_t begin;
    std::uintptr_t end;
  };

  // Whole grains, at least one: a released block holds the free list's link.
  static std::size_t round(std::size_t bytes) { return bytes == 0 ? kGrain : (bytes + (kGrain - 1)) & ~(kGrain - 1); }
  void* allocate_slow(std::size_t size);
  bool owns(std::uintptr_t q) {
    // The newest chunk, then the one that answered last (a tree is torn down
    // in about the order it was built), then a binary search of the others,
    // sorted by address, so that a large tree's hundreds of chunks cost a
    // release no walk.
    if (q - newest_.begin < newest_.end - newest_.begin) return true;
    if (q - last_hit_.begin < last_hit_.end - last_hit_.begin) return true;
    auto it = std::upper_bound(chunks_.begin(), chunks_.end(), q,
                               [](std::uintptr_t v, const Chunk& c) { return v < c.begin; });
    if (it == chunks_.begin() || q >= std::prev(it)->end) return false;
    last_hit_ = *std::prev(it);
    return true;
  }

  std::uintptr_t cur_ = 0;
  std::uintptr_t end_ = 0;
  std::size_t reserved_ = 0;
  Chunk newest_{0, 0};
  Chunk last_hit_{0, 0};
  std::vector<Chunk> chunks_;  // by address
  // Released room by size: free_[k] heads a list of blocks of k grains,
  // linked through their first word.
  [[maybe_unused]] void* free_[kMaxBlock / kGrain + 1] = {};
};

// For a small thread_local read on every allocation or parse: the
// initial-exec model reads it at a fixed offset from the thread pointer
// instead of calling __tls_get_addr each time, as the default model of a
// shared library (the Python extension) would. Keep such variables few and
// small: they take the room the C library keeps for libraries loaded later.
#if defined(__GNUC__)
#define VYR_TLS_INITIAL_EXEC __attribute__((tls_model("initial-exec")))
#else
#define VYR_TLS_INITIAL_EXEC
#endif

namespace detail {
inline constinit thread_local Arena* current_arena VYR_TLS_INITIAL_EXEC = nullptr;
}  // namespace detail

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

// A thread's spare output string. Every writer of text starts from it, and
// the Python binding hands each result string back once it has copied it
// out, so the next call writes into memory already in place rather than into
// fresh pages the system must fault in (as the arena keeps chunks). At most
// 16 MB of capacity is kept.
std::string take_spare_string();
void keep_spare_string(std::string&& s);
// The spare string as it was left, its last text still in it: for a writer
// that uses the string as raw storage, so that bytes already there need not
// be filled again.
std::string take_spare_storage();

template <class T>
struct ArenaAllocator {
  using value_type = T;
  using is_always_equal = std::true_type;
  using propagate_on_container_move_assignment = std::true_type;

  ArenaAllocator() noexcept = default;
  template <class U>
  ArenaAllocator(const ArenaAllocator<U>&) noexcept {}

  T* allocate(std::size_t n) {
    static_assert(alignof(T) <= Arena::kGrain);
    if (n > std::numeric_limits<std::size_t>::max() / sizeof(T)) throw std::bad_array_new_length();
    const std::size_t bytes = n * sizeof(T);
    Arena* a = detail::current_arena;
    if (a != nullptr && bytes <= Arena::kMaxBlock) return static_cast<T*>(a->allocate(bytes));
    return static_cast<T*>(::operator new(bytes));
  }
  void deallocate(T* p, std::size_t n) noexcept {
    // Large blocks always come from the heap; a small one is the arena's
    // only if it lies in its chunks (it may have been made before the call).
    const std::size_t bytes = n * sizeof(T);
    if (bytes <= Arena::kMaxBlock) {
      if (Arena* a = detail::current_arena; a != nullptr && a->release(p, bytes)) return;
    }
    ::operator delete(p);
  }

  template <class U>
  bool operator==(const ArenaAllocator<U>&) const noexcept {
    return true;
  }
};

// The tree's string. It converts to std::string_view implicitly, and to and
// from std::string explicitly: std::string(s), String(s).
using String = std::basic_string<char, std::char_traits<char>, ArenaAllocator<char>>;

template <class T>
using Vector = std::vector<T, ArenaAllocator<T>>;

// Equality with a std::string, found by argument-dependent lookup through
// the allocator, so that comparing a tree string with a plain one reads as
// it would with two std::strings.
inline bool operator==(const String& a, const std::string& b) { return std::string_view(a) == std::string_view(b); }

}  // namespace vyr_core
