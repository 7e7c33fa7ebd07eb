// The arena's chunks, and the few a thread keeps between calls.
#include "vyr_core/arena.hpp"

#include <algorithm>
#include <utility>

namespace vyr_core {

namespace {
// The first chunk holds a small document whole; each next one doubles, up to
// 4 MB. Larger chunks measured worse: about 10 MB more peak resident memory
// on a 20 MB document with a 64 MB cap.
constexpr std::size_t kFirstChunk = std::size_t(64) << 10;
constexpr std::size_t kMaxChunk = std::size_t(4) << 20;

// Chunks a thread keeps for its next call, the smallest first (every call
// asks for those), up to 16 MB. Handed back to the heap instead, they were
// given back to the system at the end of each call and faulted in anew on
// the next: a third of the time of a 1 MB infer or import_markdown went to
// page faults. A thread's kept chunks are freed when it ends. Under
// AddressSanitizer a kept chunk stays poisoned until a call takes it, so a
// use after the call is still reported.
constexpr std::size_t kKeptBytes = std::size_t(16) << 20;

void free_chunk(void* p, [[maybe_unused]] std::size_t size) {
#ifdef VYR_ARENA_ASAN
  ASAN_UNPOISON_MEMORY_REGION(p, size);
#endif
  ::operator delete(p);
}

class ChunkCache {
 public:
  ChunkCache() = default;
  ChunkCache(const ChunkCache&) = delete;
  ChunkCache& operator=(const ChunkCache&) = delete;
  ~ChunkCache() {
    for (const auto& [p, size] : kept_) free_chunk(p, size);
  }

  void* take(std::size_t size) {
    for (std::size_t i = 0; i < kept_.size(); ++i) {
      if (kept_[i].second != size) continue;
      void* p = kept_[i].first;
      kept_[i] = kept_.back();
      kept_.pop_back();
      bytes_ -= size;
      return p;
    }
    return nullptr;
  }

  // False when keeping it would pass the limit: the caller frees it.
  bool keep(void* p, std::size_t size) {
    if (bytes_ + size > kKeptBytes) return false;
    kept_.emplace_back(p, size);  // may throw only before anything changed
    bytes_ += size;
    return true;
  }

 private:
  std::vector<std::pair<void*, std::size_t>> kept_;
  std::size_t bytes_ = 0;
};

thread_local std::string spare_string;

ChunkCache& chunk_cache() {
  thread_local ChunkCache cache;
  return cache;
}
}  // namespace

std::string take_spare_storage() {
  std::string s = std::move(spare_string);
  spare_string = std::string();
  return s;
}

std::string take_spare_string() {
  std::string s = take_spare_storage();
  s.clear();
  return s;
}

void keep_spare_string(std::string&& s) {
  if (s.capacity() <= kKeptBytes && s.capacity() > spare_string.capacity()) spare_string = std::move(s);
}

Arena::~Arena() {
  std::sort(chunks_.begin(), chunks_.end(),
            [](const Chunk& a, const Chunk& b) { return a.end - a.begin < b.end - b.begin; });
  ChunkCache& cache = chunk_cache();
  for (const Chunk& c : chunks_) {
    void* p = reinterpret_cast<void*>(c.begin);
    const std::size_t size = c.end - c.begin;
#ifdef VYR_ARENA_ASAN
    ASAN_POISON_MEMORY_REGION(p, size);
#endif
    bool kept = false;
    try {
      kept = cache.keep(p, size);
    } catch (const std::bad_alloc&) {
    }
    if (!kept) free_chunk(p, size);
  }
}

void* Arena::allocate_slow(std::size_t size) {
  const std::size_t chunk = chunks_.empty() ? kFirstChunk : std::min(kMaxChunk, 2 * (newest_.end - newest_.begin));
  chunks_.reserve(chunks_.size() + 1);  // so that the insert below cannot throw after the chunk is taken
  void* memory = chunk_cache().take(chunk);
  if (memory == nullptr) memory = ::operator new(chunk);
  auto begin = reinterpret_cast<std::uintptr_t>(memory);
#ifdef VYR_ARENA_ASAN
  ASAN_POISON_MEMORY_REGION(reinterpret_cast<void*>(begin), chunk);
#endif
  newest_ = Chunk{begin, begin + chunk};
  chunks_.insert(std::lower_bound(chunks_.begin(), chunks_.end(), begin,
                                  [](const Chunk& c, std::uintptr_t v) { return c.begin < v; }),
                 newest_);
  reserved_ += chunk;
  // The old chunk's tail, less than one block, is given up.
  cur_ = begin + size;
  end_ = begin + chunk;
  return reinterpret_cast<void*>(begin);
}

}  // namespace vyr_core
