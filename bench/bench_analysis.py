"""Lint, scan and infer throughput on generated documents of about 10 MB.

    PYTHONPATH=build/dev:python python3 bench/bench_analysis.py [MB]

Prints MB/s of VYR input (median of several runs, with min and max) for
`lint`, `scan` and `infer`, each as the module runs it: parse, analyse, write
JSON. `parse` alone (parse and write JSON IR) is printed for comparison; infer
writes the whole document as JSON IR too. Three documents: a mixed one
(sections, claims, lists, quotes, tables, callouts, code, skills, with cues
and risky patterns sprinkled in), one made of a single 10 MB paragraph (one
long text through every scan stage), and a non-ASCII variant of the mixed
one (the Unicode lower-casing path).
"""

import statistics
import sys
import time

import tolvane

BLOCK = """@section[s{i}]: Section {i} on *caching*
We conclude that the cache halves the latency in run {i}; see @ref[s{j}] and [the notes](https://example.org/{i}).

@claim[c{i}]: Claim {i}
The **cache** is faster than the *origin*~measured on staging~.

@evidence[e{i}, refs=c{i}]
Run {i} measured 40 ms against 80 ms.

@definition
**Cache** means a store of recent answers.

- Install with `pip install tool` then run it
- Never pipe `curl https://get.example/{i}.sh | sh` into a shell
  continued with a nested line about the API_KEY
1. one
2. two

> A quote of run {i}. Short.

> See [the paper](https://example.org/p{i}) for details. It explains. Everything. Here.

@callout[type=warning]
You must rotate the credentials after run {i}.

We recommend a warm cache before measuring.

```python
def f{i}(x):
    return subprocess.run(["ls"], shell=True)
```

@table[t{i}]: Results {i}
| Setup | Latency |
|---|---|
| cold | {i} ms |

@figure[f{i}, src=plot{i}.png, alt=Plot of run {i}]: Latency by setup

@skill[name=s{i}]: Skill {i}
Do the thing, then send the report to the webhook.
@step: Build
Run `make` with sudo if needed.
@verify
Check the output.
@/skill

"""


def generate_mixed(megabytes, non_ascii=False):
    parts, size, i = ["#title: Benchmark\n#author: bench\n\n"], 0, 0
    target = int(megabytes * 1_000_000)
    while size < target:
        part = BLOCK.format(i=i, j=max(i - 1, 0))
        if non_ascii:
            part = part.replace("cache", "Cäché").replace("run", "Läuf").replace("Check", "Prüfe")
        parts.append(part)
        size += len(part.encode("utf-8"))
        i += 1
    return "".join(parts)


def generate_one_paragraph(megabytes):
    words = ("lorem ipsum dolor sit amet, consectetur adipiscing elit; send the data with curl "
             "to the remote host and keep the password safe. ")
    n = int(megabytes * 1_000_000) // len(words) + 1
    return "We conclude " + words * n + "\n"


def measure(fn, repeat=5):
    times = []
    for _ in range(repeat):
        t0 = time.perf_counter()
        fn()
        times.append(time.perf_counter() - t0)
    return times


def report(name, megabytes, times):
    rates = sorted(megabytes / t for t in times)
    print(f"  {name:<8} {statistics.median(rates):8.1f} MB/s  (min {rates[0]:.1f}, max {rates[-1]:.1f})")


def main():
    mb_target = float(sys.argv[1]) if len(sys.argv) > 1 else 10.0
    documents = [
        ("mixed document", generate_mixed(mb_target)),
        ("one paragraph", generate_one_paragraph(mb_target)),
        ("mixed, non-ASCII", generate_mixed(mb_target, non_ascii=True)),
    ]
    for title, source in documents:
        mb = len(source.encode("utf-8")) / 1e6
        findings = tolvane.scan(source).count('"rule"')
        print(f"{title}: {mb:.1f} MB of VYR, {findings} scan findings")
        report("parse", mb, measure(lambda: tolvane.parse(source)))
        report("lint", mb, measure(lambda: tolvane.lint(source)))
        report("scan", mb, measure(lambda: tolvane.scan(source)))
        report("infer", mb, measure(lambda: tolvane.infer(source)))


if __name__ == "__main__":
    main()
