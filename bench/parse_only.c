/* Parse-only throughput of the two parsers the importers drive, for
 * comparison with the full import: Gumbo with the options the HTML importer
 * uses (max_errors 0), and md4c with tables on and callbacks that do
 * nothing. Prints "<MB/s>" for the files named on the command line, best of
 * ROUNDS passes.
 *
 *   parse_only html|markdown ROUNDS FILE...
 */
#include <gumbo.h>
#include <md4c.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

static int nop_block(MD_BLOCKTYPE t, void* d, void* u) { (void)t; (void)d; (void)u; return 0; }
static int nop_span(MD_SPANTYPE t, void* d, void* u) { (void)t; (void)d; (void)u; return 0; }
static int nop_text(MD_TEXTTYPE t, const MD_CHAR* s, MD_SIZE n, void* u) { (void)t; (void)s; (void)n; (void)u; return 0; }

static double now(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec + ts.tv_nsec / 1e9;
}

int main(int argc, char** argv) {
  if (argc < 4) return 2;
  int html = strcmp(argv[1], "html") == 0;
  int rounds = atoi(argv[2]);
  int n = argc - 3;
  char** data = calloc(n, sizeof *data);
  size_t* size = calloc(n, sizeof *size);
  size_t total = 0;
  for (int i = 0; i < n; i++) {
    FILE* f = fopen(argv[i + 3], "rb");
    if (!f) return 3;
    fseek(f, 0, SEEK_END);
    size[i] = (size_t)ftell(f);
    fseek(f, 0, SEEK_SET);
    data[i] = malloc(size[i] + 1);
    if (fread(data[i], 1, size[i], f) != size[i]) return 3;
    fclose(f);
    total += size[i];
  }
  GumboOptions opt = kGumboDefaultOptions;
  opt.max_errors = 0;
  MD_PARSER p;
  memset(&p, 0, sizeof p);
  p.flags = MD_FLAG_TABLES;
  p.enter_block = nop_block;
  p.leave_block = nop_block;
  p.enter_span = nop_span;
  p.leave_span = nop_span;
  p.text = nop_text;
  double best = 1e30;
  for (int r = 0; r < rounds; r++) {
    double t = 0;
    for (int i = 0; i < n; i++) {
      double t0 = now();
      if (html) {
        GumboOutput* out = gumbo_parse_with_options(&opt, data[i], size[i]);
        t += now() - t0;
        gumbo_destroy_output(&opt, out);
      } else {
        md_parse(data[i], (MD_SIZE)size[i], &p, NULL);
        t += now() - t0;
      }
    }
    if (t < best) best = t;
  }
  printf("%.2f\n", total / 1e6 / best);
  return 0;
}
