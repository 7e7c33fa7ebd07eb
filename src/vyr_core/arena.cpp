// The arena's chunks.
#include "vyr_core/arena.hpp"

#include <algorithm>

namespace vyr_core {

namespace {
// The first chunk holds a small document whole; each next one doubles, up to
// 4 MB. Larger chunks measured worse: about 10 MB more peak resident memory
// on a 20 MB document with a 64 MB cap.
constexpr std::size_t kFirstChunk = std::size_t(64) << 10;
constexpr std::size_t kMaxChunk = std::size_t(4) << 20;
}  // namespace

Arena::~Arena() {
  for (const Chunk& c : chunks_) {
#ifdef VYR_ARENA_ASAN
    ASAN_UNPOISON_MEMORY_REGION(reinterpret_cast<void*>(c.begin), c.end - c.begin);
#endif
    ::operator delete(reinterpret_cast<void*>(c.begin));
  }
}

void* Arena::allocate_slow(std::size_t size) {
  const std::size_t chunk = chunks_.empty() ? kFirstChunk : std::min(kMaxChunk, 2 * (newest_.end - newest_.begin));
  chunks_.reserve(chunks_.size() + 1);  // so that the insert below cannot throw after the chunk is taken
  auto begin = reinterpret_cast<std::uintptr_t>(::operator new(chunk));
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
