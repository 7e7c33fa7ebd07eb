// Names within one edit of each other share a string with one byte deleted
// (symmetric deletion): every popular name's single deletions go into one hash
// map, and a candidate is compared through its own deletions. The cost per
// candidate is its length times a hash lookup, whatever the lists hold.
#include "vyr_analysis/skill_scan_packages.hpp"

#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace vyr_analysis::skill_scan::detail {

namespace {

#include "vyr_analysis/top_packages.inc"

constexpr std::size_t kMinLength = 5;  // shorter names are too close to everything
constexpr std::size_t kMaxLength = 80;

std::vector<std::string_view> split(std::string_view all) {
  std::vector<std::string_view> names;
  std::size_t start = 0;
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (all[i] == '\n') {
      if (i > start) names.push_back(all.substr(start, i - start));
      start = i + 1;
    }
  }
  return names;
}

struct Tables {
  std::unordered_set<std::string_view> known;
  std::unordered_set<std::string_view> popular;
  std::unordered_multimap<std::string, std::string_view> deletions;  // deletion -> popular name

  Tables() {
    for (std::string_view n : split(kKnownPackages)) known.insert(n);
    for (std::string_view n : split(kPopularPackages)) {
      popular.insert(n);
      if (n.size() < kMinLength) continue;
      for (std::size_t i = 0; i < n.size(); ++i) {
        std::string d(n.substr(0, i));
        d.append(n.substr(i + 1));
        deletions.emplace(std::move(d), n);
      }
    }
  }
};

const Tables& tables() {
  static const Tables t;
  return t;
}

// PyPI treats runs of '-', '_' and '.' as one '-' and ignores case.
std::string normalise(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (char c : name) {
    if (c == '_' || c == '.' || c == '-') {
      if (out.empty() || out.back() != '-') out += '-';
    } else {
      out += c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
    }
  }
  return out;
}

// At most one edit, counting a swap of neighbours as one.
bool one_edit(std::string_view a, std::string_view b) {
  if (a == b) return false;
  if (a.size() > b.size()) std::swap(a, b);
  if (b.size() - a.size() > 1) return false;
  std::size_t i = 0;
  while (i < a.size() && a[i] == b[i]) ++i;
  if (a.size() == b.size()) {
    if (a.substr(i + 1) == b.substr(i + 1)) return true;
    return i + 1 < a.size() && a[i] == b[i + 1] && a[i + 1] == b[i] && a.substr(i + 2) == b.substr(i + 2);
  }
  return a.substr(i) == b.substr(i + 1);
}

bool one_swap(std::string_view a, std::string_view b) {
  std::size_t i = 0;
  while (i < a.size() && a[i] == b[i]) ++i;
  return i + 1 < a.size() && a[i] == b[i + 1] && a[i + 1] == b[i] && a.substr(i + 2) == b.substr(i + 2);
}

}  // namespace

std::string lookalike_of(std::string_view raw) {
  if (raw.size() < kMinLength || raw.size() > kMaxLength) return {};
  const std::string name = normalise(raw);
  const Tables& t = tables();
  if (t.known.count(name) || t.popular.count(name)) return {};
  // Separators only: "python_dateutil" is "python-dateutil" to the index.
  auto probe = [&](const std::string& key) -> std::string {
    auto [lo, hi] = t.deletions.equal_range(key);
    for (auto it = lo; it != hi; ++it)
      if (one_edit(name, it->second)) return std::string(it->second);
    return {};
  };
  // The candidate with one byte deleted meets a popular name with one byte
  // deleted (substitution, swap) or the popular name as it is (insertion).
  // A substitution in a five-letter name too often lands on another real
  // project (hatch, latch), so short names count only insertions, deletions
  // and swaps.
  if (auto hit = probe(name); !hit.empty()) return hit;
  for (std::size_t i = 0; i < name.size(); ++i) {
    std::string d = name.substr(0, i) + name.substr(i + 1);
    if (t.popular.count(d) && d.size() >= kMinLength) return d;
    if (auto hit = probe(d); !hit.empty()) {
      const bool substitution = hit.size() == name.size() && !one_swap(name, hit);
      if (!substitution || name.size() > kMinLength) return hit;
    }
  }
  return {};
}

}  // namespace vyr_analysis::skill_scan::detail
