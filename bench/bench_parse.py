"""Parse-to-JSON-IR throughput on a generated document of about 10 MB.

    PYTHONPATH=build/dev:python python3 bench/bench_parse.py [MB]

Prints MB/s of VYR input (median of several runs, with min and max) for
`parse`, and for the JSON IR reader (`render(..., "json")`) per MB of JSON.
"""

import statistics
import sys
import time

import tolvane

BLOCK = """@section[s{i}]: Section {i}
Intro paragraph with *emphasis*, **strong** text, `code`, a [link](https://example.org/{i}) and @ref[s{j}].

@claim[c{i}]: Claim number {i}
The cache halves the latency~measured on staging~ in run {i}.

- first item with *markup*
  continued as a nested paragraph
- second item
1. one
2. two

> Quoted text {i}
> > nested quote

```python
def f{i}(x):
    return x * {i}
```

@table: Results {i}
| Setup | Latency |
|---|---|
| cold | {i} ms |

@skill[name=s{i}]: Skill {i}
Do the thing.
@step: Build
Run `make`.
@verify
Check the output.
@/skill

"""


def generate(megabytes=10.0):
    parts, size, i = ["#title: Benchmark\n#author: bench\n\n"], 0, 0
    target = int(megabytes * 1_000_000)
    while size < target:
        part = BLOCK.format(i=i, j=max(i - 1, 0))
        parts.append(part)
        size += len(part.encode("utf-8"))
        i += 1
    return "".join(parts)


def measure(fn, repeat=7):
    times = []
    for _ in range(repeat):
        t0 = time.perf_counter()
        fn()
        times.append(time.perf_counter() - t0)
    return times


def report(name, megabytes, times):
    rates = sorted(megabytes / t for t in times)
    print(f"{name:<28} {statistics.median(rates):8.1f} MB/s  (min {rates[0]:.1f}, max {rates[-1]:.1f})")


def main():
    mb_target = float(sys.argv[1]) if len(sys.argv) > 1 else 10.0
    source = generate(mb_target)
    mb = len(source.encode("utf-8")) / 1e6
    ir = tolvane.parse(source)
    print(f"input: {mb:.1f} MB of VYR, {len(ir) / 1e6:.1f} MB of JSON IR")
    report("parse (source -> JSON IR)", mb, measure(lambda: tolvane.parse(source)))
    report("  per MB of JSON written", len(ir) / 1e6, measure(lambda: tolvane.parse(source)))
    report("render json (JSON IR in)", len(ir) / 1e6, measure(lambda: tolvane.render(ir, "json")))


if __name__ == "__main__":
    main()
