// The API layer called from 8 native threads at once, with no interpreter
// lock to serialise them: every operation on every input file first runs on
// one thread to record its result, then the threads pick calls at random
// for the given time and compare each result with the recorded one. Built
// with the sanitizers (make asan-test) it also reports races that corrupt
// memory. Exits 1 on the first mismatch.
//
//   thread_driver SECONDS FILE...
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "vyr_api/api.hpp"

namespace {

using Call = std::function<std::string()>;

// Turns any result into one comparable string: an error is prefixed with "error: " so it never
// equals a value with the same text, and a bool becomes "true" or "false".
template <class T>
std::string show(const vyr_api::ApiResult<T>& r) {
  if (!r.has_value()) return "error: " + r.error().message;
  if constexpr (std::is_same_v<T, bool>) {
    return r.value() ? "true" : "false";
  } else {
    return r.value();
  }
}

// A file that cannot be opened gives an empty string, which still runs as an input instead of
// stopping the driver.
std::string read_file(const char* path) {
  std::string s;
  if (std::FILE* f = std::fopen(path, "rb")) {
    char buf[65536];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
    std::fclose(f);
  }
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: thread_driver SECONDS FILE...\n");
    return 2;
  }
  const double seconds = std::atof(argv[1]);
  std::vector<std::string> inputs;
  for (int i = 2; i < argc; ++i) inputs.push_back(read_file(argv[i]));

  auto keys = vyr_api::generate_keypair();
  if (!keys.has_value()) return 2;
  // Every thread signs with this one key pair, so a signature is the same however often it is
  // made.
  const std::string priv = keys->first, pub = keys->second;
  // "bogus" is not among the formats the fuzz harnesses write, so compile and render on it are
  // expected to keep giving the same error result.
  const char* formats[] = {"html",        "md",   "lml",  "lml-conservative", "lml-moderate", "lml-aggressive",
                           "lml-compact", "json", "bogus"};

  std::vector<Call> calls;
  // The lambdas hold references into inputs, which stay valid only because inputs is not changed
  // after this loop.
  for (const std::string& in : inputs) {
    using namespace vyr_api;
    calls.push_back([&in] { return show(parse(in)); });
    calls.push_back([&in] { return show(migrate_syntax(in)); });
    calls.push_back([&in] { return show(import_markdown(in)); });
    calls.push_back([&in] { return show(import_html(in, false)); });
    calls.push_back([&in] { return show(import_html(in, true)); });
    calls.push_back([&in] { return show(clean_html(in)); });
    calls.push_back([&in] { return show(import_skill_md(in)); });
    calls.push_back([&in] { return show(export_skill_md(in)); });
    calls.push_back([&in] { return show(lint(in)); });
    calls.push_back([&in] { return show(scan(in)); });
    calls.push_back([&in] { return show(infer(in, 0.4)); });
    calls.push_back([&in] { return show(hash_skill(in)); });
    calls.push_back([&in, &priv] { return show(sign_skill(in, priv)); });
    // The signature is made once here and captured by value, so every verify call checks the same
    // text.
    const std::string sig = show(sign_skill(in, priv));
    calls.push_back([&in, sig, &pub] { return show(verify_skill(in, sig, pub)); });
    for (const char* f : formats) {
      calls.push_back([&in, f] { return show(compile(in, f)); });
      auto ir = parse(in);
      // Render gets a copy of the parsed tree, so its calls time the writer without the parse;
      // inputs that fail to parse get no render calls.
      if (ir.has_value()) calls.push_back([ir = ir.value(), f] { return show(render(ir, f)); });
    }
  }
  std::vector<std::string> expected;
  // Expected results come from one thread before any other starts; index i of expected belongs to
  // call i.
  for (const Call& c : calls) expected.push_back(c());

  std::atomic<bool> failed{false};
  std::atomic<long> done{0};
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  std::vector<std::thread> threads;
  for (unsigned t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      // Seeding with the thread index makes each thread's sequence of picks repeat from run to
      // run.
      std::mt19937 rng(t);
      std::uniform_int_distribution<std::size_t> pick(0, calls.size() - 1);
      // failed is read on each pass, so one mismatch stops every thread after its current call.
      while (!failed && std::chrono::steady_clock::now() < deadline) {
        const std::size_t i = pick(rng);
        if (calls[i]() != expected[i]) {
          std::fprintf(stderr, "thread %u: call %zu differs from its single-threaded result\n", t, i);
          failed = true;
        }
        auto k = vyr_api::generate_keypair();
        // 44 characters is the Base64 length of 32 bytes (ceil(32 / 3) × 4 = 44).
        if (!k.has_value() || k->first.size() != 44 || k->second.size() != 44) failed = true;
        // Two calls per pass: the picked one and the key generation.
        done += 2;
      }
    });
  }
  for (auto& th : threads) th.join();
  std::printf("thread_driver: %zu distinct calls over %zu inputs, %ld calls on 8 threads in %.1fs: %s\n", calls.size(),
              inputs.size(), done.load(), seconds, failed ? "MISMATCH" : "all equal");
  return failed ? 1 : 0;
}
