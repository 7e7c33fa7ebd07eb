/* The C libraries' own figures, for bench/run.py to set beside ours: Gumbo
 * parsing HTML (with the importer's option max_errors 0), md4c parsing
 * CommonMark with tables on into callbacks that do nothing, md4c-html
 * rendering Markdown to HTML into a growing buffer, and memcpy as the cost
 * of one pass over memory. Each round processes every file once; the
 * program prints the total bytes, then the seconds of each round.
 *
 *   peers gumbo|md4c|md4c-html|memcpy ROUNDS FILE...
 */
#include <gumbo.h>
#include <md4c-html.h>
#include <md4c.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

static int nop_block(MD_BLOCKTYPE t, void* d, void* u) { (void)t; (void)d; (void)u; return 0; }
static int nop_span(MD_SPANTYPE t, void* d, void* u) { (void)t; (void)d; (void)u; return 0; }
static int nop_text(MD_TEXTTYPE t, const MD_CHAR* s, MD_SIZE n, void* u) {
  (void)t; (void)s; (void)n; (void)u;
  return 0;
}

/* The HTML output: kept between rounds so that only the first one grows it. */
struct buffer {
  char* data;
  size_t size, cap;
};

static void append(const MD_CHAR* s, MD_SIZE n, void* user) {
  struct buffer* b = user;
  if (b->size + n > b->cap) {
    size_t cap = b->cap ? b->cap * 2 : 1 << 16;
    while (cap < b->size + n) cap *= 2;
    b->data = realloc(b->data, cap);
    if (!b->data) exit(4);
    b->cap = cap;
  }
  memcpy(b->data + b->size, s, n);
  b->size += n;
}

static double now(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec + ts.tv_nsec / 1e9;
}

int main(int argc, char** argv) {
  if (argc < 4) {
    fprintf(stderr, "usage: peers gumbo|md4c|md4c-html|memcpy ROUNDS FILE...\n");
    return 2;
  }
  const char* mode = argv[1];
  int rounds = atoi(argv[2]);
  int n = argc - 3;
  char** data = calloc(n, sizeof *data);
  size_t* size = calloc(n, sizeof *size);
  size_t total = 0, largest = 0;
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
    if (size[i] > largest) largest = size[i];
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
  struct buffer html = {0, 0, 0};
  char* copy = malloc(largest + 1);
  int kind = strcmp(mode, "gumbo") == 0 ? 0 : strcmp(mode, "md4c") == 0 ? 1 : strcmp(mode, "md4c-html") == 0 ? 2
             : strcmp(mode, "memcpy") == 0 ? 3 : -1;
  if (kind < 0) return 2;
  printf("%zu\n", total);
  for (int r = 0; r < rounds; r++) {
    double t = 0;
    for (int i = 0; i < n; i++) {
      double t0 = now();
      if (kind == 0) {
        GumboOutput* out = gumbo_parse_with_options(&opt, data[i], size[i]);
        t += now() - t0;  /* freeing the tree is not part of parsing */
        gumbo_destroy_output(&opt, out);
        continue;
      }
      if (kind == 1) {
        md_parse(data[i], (MD_SIZE)size[i], &p, NULL);
      } else if (kind == 2) {
        html.size = 0;
        md_html(data[i], (MD_SIZE)size[i], append, &html, MD_FLAG_TABLES, 0);
      } else {
        memcpy(copy, data[i], size[i]);
        __asm__ volatile("" : : "r"(copy) : "memory");
      }
      t += now() - t0;
    }
    printf("%.9f\n", t);
  }
  return 0;
}
