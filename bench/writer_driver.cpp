// A native driver that times the text writers alone: it parses a VYR file
// once and writes the same tree again and again in each format named, so
// neither the parse nor the copy into a Python string is in the figure.
// Rounds of the formats alternate, so that a change in the machine's state
// falls on every format alike. Each result is handed back as the Python
// binding hands it back, to be the next call's output memory. Prints one
// line per format: the format, the output size and every round's seconds.
//
//   writer_driver FILE ROUNDS FORMAT...
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "vyr_api/dispatch.hpp"
#include "vyr_api/source.hpp"
#include "vyr_core/arena.hpp"

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: writer_driver FILE ROUNDS FORMAT...\n");
    return 2;
  }
  std::FILE* f = std::fopen(argv[1], "rb");
  if (!f) {
    std::fprintf(stderr, "cannot read %s\n", argv[1]);
    return 2;
  }
  std::string input;
  char buf[1 << 16];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) input.append(buf, n);
  std::fclose(f);
  const int rounds = std::atoi(argv[2]);
  auto doc = vyr_api::parse_source(input);
  if (!doc) {
    std::fprintf(stderr, "%s\n", doc.error().message.c_str());
    return 1;
  }
  const int formats = argc - 3;
  std::vector<std::vector<double>> times(formats);
  std::vector<std::size_t> sizes(formats);
  for (int round = -1; round < rounds; ++round) {  // round -1 warms up
    for (int i = 0; i < formats; ++i) {
      const auto t0 = std::chrono::steady_clock::now();
      auto out = vyr_api::render_document(*doc, argv[3 + i], input.size());
      const auto t1 = std::chrono::steady_clock::now();
      if (!out) {
        std::fprintf(stderr, "%s\n", out.error().message.c_str());
        return 1;
      }
      sizes[i] = out->size();
      vyr_core::keep_spare_string(std::move(*out));  // as the Python binding does
      if (round >= 0) times[i].push_back(std::chrono::duration<double>(t1 - t0).count());
    }
  }
  for (int i = 0; i < formats; ++i) {
    std::printf("%s %zu", argv[3 + i], sizes[i]);
    for (double t : times[i]) std::printf(" %.6f", t);
    std::printf("\n");
  }
  return 0;
}
