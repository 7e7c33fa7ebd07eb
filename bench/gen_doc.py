"""A generator of large, realistic VYR documents for the benchmarks: a
metadata header, then sections, paragraphs with every kind of inline
markup, lists, nested quotes, fenced code, tables, media, semantic blocks,
callouts and skills, repeated with small random variations until the text
reaches the requested size. Deterministic for a given seed.

    from gen_doc import generate
    source = generate(10 * 1024 * 1024)

    python3 bench/gen_doc.py 10 > big.vyr     # size in MB
"""

import random
import sys

WORDS = ("cache latency request deploy staging cluster service build image tag health endpoint rollback "
         "warm page median load test result manifest release train queue worker shard index query plan "
         "budget alert metric trace span owner review change window").split()


def _sentence(rnd, n=None):
    n = n or rnd.randint(6, 16)
    words = [rnd.choice(WORDS) for _ in range(n)]
    markup = rnd.random()
    i = rnd.randrange(len(words))
    if markup < 0.15:
        words[i] = "*" + words[i] + "*"
    elif markup < 0.3:
        words[i] = "**" + words[i] + "**"
    elif markup < 0.45:
        words[i] = "`" + words[i] + " --flag`"
    elif markup < 0.55:
        words[i] = "[" + words[i] + "](https://example.org/" + words[i] + ")"
    elif markup < 0.6:
        words[i] = "@ref[sec-%d]" % rnd.randrange(100)
    elif markup < 0.65:
        words[i] = words[i] + "~a footnote about " + rnd.choice(WORDS) + "~"
    elif markup < 0.7:
        words[i] = "<" + words[i] + "> & \"" + rnd.choice(WORDS) + "\""
    text = " ".join(words)
    return text[0].upper() + text[1:] + "."


def _paragraph(rnd):
    return " ".join(_sentence(rnd) for _ in range(rnd.randint(2, 5)))


def _chunk(rnd, n):
    kind = n % 12
    if kind == 0:
        body = "\n".join(_paragraph(rnd) for _ in range(2))
        return "@section[sec-%d]: %s\n%s\n" % (n, _sentence(rnd, 4), body)
    if kind == 1:
        return _paragraph(rnd) + "\n"
    if kind == 2:
        return "".join("- %s\n  %s\n" % (_sentence(rnd, 5), _sentence(rnd, 8)) for _ in range(rnd.randint(2, 5)))
    if kind == 3:
        return "".join("%d. %s\n" % (i + 1, _sentence(rnd, 6)) for i in range(rnd.randint(2, 6)))
    if kind == 4:
        return "> %s\n> > %s\n> - %s\n" % (_paragraph(rnd), _sentence(rnd), _sentence(rnd, 5))
    if kind == 5:
        lines = ["def f%d(x):" % n] + ["    x = x * %d + %d  # %s" % (i, n, rnd.choice(WORDS)) for i in range(6)]
        return "```python\n" + "\n".join(lines) + "\n```\n"
    if kind == 6:
        rows = "".join("| %s | %d ms | %s |\n" % (rnd.choice(WORDS), rnd.randint(1, 999), rnd.choice(WORDS))
                       for _ in range(rnd.randint(3, 8)))
        return "@table: %s\n| Setup | Latency | Note |\n|---|---|---|\n%s" % (_sentence(rnd, 3), rows)
    if kind == 7:
        media = rnd.choice(["figure[src=img/f%d.png, width=640, alt=\"A chart\"]" % n,
                            "video[src=v/%d.mp4, duration=%d.5, poster=p.png]" % (n, n % 300),
                            "audio[src=a/%d.ogg, mime=audio/ogg]" % n])
        return "@%s: %s\n" % (media, _sentence(rnd, 5))
    if kind == 8:
        t = rnd.choice(["claim", "evidence", "definition", "result", "recommendation"])
        return "@%s[c%d, confidence=0.%d]: %s\n%s\n" % (t, n, rnd.randint(1, 9), _sentence(rnd, 4),
                                                       _paragraph(rnd))
    if kind == 9:
        t = rnd.choice(["note", "warning", "info", "tip"])
        return "@callout[type=%s]\n%s\n" % (t, _sentence(rnd))
    if kind == 10:
        steps = "".join("@step[order=%d]: %s\n%s\n" % (i + 1, _sentence(rnd, 3), _sentence(rnd))
                        for i in range(rnd.randint(2, 5)))
        return ("@skill[name=skill-%d, version=\"1.%d.0\"]: %s\n%s\n@precondition: Access\n%s\n%s"
                "@verify: Health\n%s\n@example: Typical run\n%s\n@red_flag\n%s\n@/skill\n"
                % (n, n % 10, _sentence(rnd, 4), _paragraph(rnd), _sentence(rnd), steps, _sentence(rnd),
                   _sentence(rnd), _sentence(rnd)))
    return "---\n"


def generate(size=10 * 1024 * 1024, seed=1):
    """A VYR source of at least `size` bytes (UTF-8)."""
    rnd = random.Random(seed)
    parts = ["#title: Generated benchmark document\n#author: bench\n#version: 1\n\n"]
    total = len(parts[0])
    n = 0
    while total < size:
        chunk = _chunk(rnd, n) + "\n"
        parts.append(chunk)
        total += len(chunk.encode("utf-8"))
        n += 1
    return "".join(parts)


if __name__ == "__main__":
    mb = float(sys.argv[1]) if len(sys.argv) > 1 else 10
    sys.stdout.write(generate(int(mb * 1024 * 1024)))
