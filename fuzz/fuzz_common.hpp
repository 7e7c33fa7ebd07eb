// Shared pieces of the harnesses: the output formats, the leading option
// byte, checks that an error value is one the API may return, a JSON syntax
// check, and the JSON IR round trip that every producer's output must pass. A failed check prints
// what broke and aborts, so libFuzzer saves the input as a crash.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "vyr_api/api.hpp"
#include "vyr_core/limits.hpp"

namespace vyr_fuzz {

inline constexpr std::string_view kFormats[] = {
    "html", "markdown", "md", "lml", "lml-conservative", "lml-moderate", "lml-aggressive", "lml-compact", "json"};
inline constexpr std::size_t kFormatCount = sizeof(kFormats) / sizeof(kFormats[0]);

inline std::string_view format_for(std::uint8_t b) { return kFormats[b % kFormatCount]; }

// Inputs of the harnesses with options are one option byte, then the text.
struct Input {
  std::uint8_t options = 0;
  std::string_view text;
};

inline bool split_options(const std::uint8_t* data, std::size_t size, Input& in) {
  if (size == 0) return false;
  in.options = data[0];
  in.text = std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1);
  return true;
}

// A copy of the text that ends right before an unreadable page. md4c and
// Gumbo come from the system, without AddressSanitizer, so a read past the
// end of the text they are given would go unnoticed in an ordinary heap
// buffer; here it faults at once.
class GuardedText {
 public:
  explicit GuardedText(std::string_view text) {
    std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    std::size_t body = (text.size() + page - 1) / page * page;
    length_ = body + page;
    void* p = mmap(nullptr, length_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) std::abort();
    base_ = static_cast<char*>(p);
    if (mprotect(base_ + body, page, PROT_NONE) != 0) std::abort();
    char* start = base_ + body - text.size();
    if (!text.empty()) std::memcpy(start, text.data(), text.size());
    view_ = std::string_view(start, text.size());
  }
  ~GuardedText() { munmap(base_, length_); }
  GuardedText(const GuardedText&) = delete;
  GuardedText& operator=(const GuardedText&) = delete;
  std::string_view view() const { return view_; }

 private:
  char* base_ = nullptr;
  std::size_t length_ = 0;
  std::string_view view_;
};

[[noreturn]] inline void fail(const char* what) {
  std::fprintf(stderr, "fuzz invariant broken: %s\n", what);
  std::abort();
}

// A result is either a value or a value error; an empty message is a fault.
template <class T>
void expect_sane(const vyr_api::ApiResult<T>& r) {
  if (r.has_value()) return;
  if (r.error().message.empty()) fail("error without a message");
}

// Strict UTF-8: no overlong forms, no surrogates, nothing past U+10FFFF,
// no lead bytes C0, C1 or F5 to FF, no sequence cut short.
inline bool valid_utf8(std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  std::size_t i = 0;
  while (i < n) {
    unsigned char c = p[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t len;
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    } else {
      return false;
    }
    if (n - i < len || p[i + 1] < lo || p[i + 1] > hi) return false;
    for (std::size_t k = 2; k < len; ++k)
      if ((p[i + k] & 0xC0) != 0x80) return false;
    i += len;
  }
  return true;
}

inline void expect_utf8(std::string_view s, const char* what) {
  if (!valid_utf8(s)) fail(what);
}

// Every string a result holds, the value or the error's message, is UTF-8.
// `required` false: the input itself was not, and the operation may hand
// its bytes back unchanged (a migration, a parse error quoting the line).
template <class T>
void expect_utf8(const vyr_api::ApiResult<T>& r, bool required = true) {
  if (!required) return;
  if (!r.has_value()) {
    expect_utf8(r.error().message, "an error message is not valid UTF-8");
  } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
    expect_utf8(*r, "an output is not valid UTF-8");
  }
}

// A non-finite media duration is written as null and reads back absent, so
// the one text that may change on a second trip holds a null duration.
inline bool has_null_duration(std::string_view json) {
  return json.find("\"duration\": null") != std::string_view::npos;
}

// The deepest nesting of arrays and objects in a JSON text.
inline std::size_t json_depth(std::string_view json) {
  std::size_t depth = 0, deepest = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < json.size(); ++i) {
    char c = json[i];
    if (in_string) {
      if (c == '\\')
        ++i;
      else if (c == '"')
        in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > deepest) deepest = depth;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return deepest;
}

// Whether `json` is one JSON value and nothing else, by the grammar of
// RFC 8259 (strings are checked for their escapes and control characters,
// not for UTF-8, which valid_utf8 checks). Iterative: any depth.
inline bool valid_json(std::string_view json) {
  std::vector<char> open;  // '{' or '['
  std::size_t i = 0;
  const auto ws = [&] {
    while (i < json.size() && (json[i] == ' ' || json[i] == '\t' || json[i] == '\n' || json[i] == '\r')) ++i;
  };
  const auto string = [&] {
    if (i >= json.size() || json[i] != '"') return false;
    for (++i; i < json.size(); ++i) {
      const unsigned char c = static_cast<unsigned char>(json[i]);
      if (c == '"') return ++i, true;
      if (c < 0x20) return false;
      if (c != '\\') continue;
      if (++i >= json.size()) return false;
      if (json[i] == 'u') {
        for (int k = 0; k < 4; ++k)
          if (++i >= json.size() || !std::isxdigit(static_cast<unsigned char>(json[i]))) return false;
      } else if (std::string_view("\"\\/bfnrt").find(json[i]) == std::string_view::npos) {
        return false;
      }
    }
    return false;
  };
  const auto scalar = [&] {
    for (std::string_view word : {"true", "false", "null"})
      if (json.substr(i, word.size()) == word) return i += word.size(), true;
    const std::size_t start = i;
    if (i < json.size() && json[i] == '-') ++i;
    if (i >= json.size() || !std::isdigit(static_cast<unsigned char>(json[i]))) return false;
    if (json[i] == '0')
      ++i;
    else
      while (i < json.size() && std::isdigit(static_cast<unsigned char>(json[i]))) ++i;
    if (i < json.size() && json[i] == '.') {
      if (++i >= json.size() || !std::isdigit(static_cast<unsigned char>(json[i]))) return false;
      while (i < json.size() && std::isdigit(static_cast<unsigned char>(json[i]))) ++i;
    }
    if (i < json.size() && (json[i] == 'e' || json[i] == 'E')) {
      if (++i < json.size() && (json[i] == '+' || json[i] == '-')) ++i;
      if (i >= json.size() || !std::isdigit(static_cast<unsigned char>(json[i]))) return false;
      while (i < json.size() && std::isdigit(static_cast<unsigned char>(json[i]))) ++i;
    }
    return i > start;
  };
  for (;;) {
    // A value is expected (inside an object, after its key).
    ws();
    if (i >= json.size()) return false;
    if (json[i] == '{' || json[i] == '[') {
      open.push_back(json[i++]);
      ws();
      if (i < json.size() && json[i] == (open.back() == '{' ? '}' : ']')) {
        ++i;
        open.pop_back();
      } else {
        if (open.back() == '{') {
          if (!string()) return false;
          ws();
          if (i >= json.size() || json[i++] != ':') return false;
        }
        continue;
      }
    } else if (json[i] == '"' ? !string() : !scalar()) {
      return false;
    }
    // After a value: a comma, a closer, or the end.
    for (;;) {
      ws();
      if (open.empty()) return i == json.size();
      if (i >= json.size()) return false;
      if (json[i] == ',') {
        ++i;
        if (open.back() == '{') {
          ws();
          if (!string()) return false;
          ws();
          if (i >= json.size() || json[i++] != ':') return false;
        }
        break;
      }
      if (json[i] != (open.back() == '{' ? '}' : ']')) return false;
      ++i;
      open.pop_back();
    }
  }
}

// JSON IR written by any producer reads back into the same document: the
// reader accepts it (its limits take the deepest tree a producer builds),
// and writing what it read gives the same text (after a first trip that
// drops null durations).
inline void expect_json_round_trip(const std::string& json) {
  auto again = vyr_api::render(json, "json");
  if (json_depth(json) > vyr_core::kJsonMaxDepth) fail("a producer wrote JSON IR deeper than the reader takes");
  if (!again.has_value()) {
    std::fprintf(stderr, "%s\n", again.error().message.c_str());
    fail("JSON IR written by a producer does not read back");
  }
  if (*again == json) return;
  if (!has_null_duration(json)) fail("JSON IR changes on a round trip");
  auto third = vyr_api::render(*again, "json");
  if (!third.has_value() || *third != *again) fail("JSON IR without null durations changes on a round trip");
}

// Every writer gives the same text for a document however it arrived: from
// the producer directly, or read back from the producer's JSON IR.
template <class T>
void expect_same_output(const vyr_api::ApiResult<T>& direct, const std::string& json, std::string_view format) {
  if (!direct.has_value() || has_null_duration(json) || json_depth(json) > vyr_core::kJsonMaxDepth) return;
  auto via_json = vyr_api::render(json, format);
  if (!via_json.has_value() || *via_json != *direct) fail("output differs after a JSON IR round trip");
}

}  // namespace vyr_fuzz
