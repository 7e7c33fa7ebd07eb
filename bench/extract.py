"""Main-content extraction beside the extractors people use, on real pages.

    PYTHONPATH=build/dev:python .venv-bench/bin/python bench/extract.py [--worst N] [--favor F]

Pages: the `aeb__*` folders of the HTML corpus (truth: expected.txt) and the
`readability__*` folders (truth: the text of expected.html), each set
reported on its own. Peers, from PyPI (bench/requirements.txt), in the same
run: trafilatura (`extract`, default settings, plain text), readability-lxml
(`Document.summary()`, its HTML as text), resiliparse
(`extract_plain_text(main_content=True)`) and jusText (English stop list,
the paragraphs it does not call boilerplate). A peer that is not installed is
reported as such.

The score is the article-extraction benchmark's: a text's tokens are its
`\\w+` matches; its shingles are the runs of 4 consecutive tokens, as a
multiset (1 to 3 tokens make one shingle of all of them, no tokens none).
Per page, over the union of shingles, tp = sum of min(true, predicted), fp =
sum of the excess predicted, fn = sum of the excess true, each divided by
tp+fp+fn when that is positive; page precision tp/(tp+fp) and recall
tp/(tp+fn), both 1 when fp = fn = 0. Precision is the mean over pages whose
prediction has a shingle, recall over pages whose truth has one, and F1 the
harmonic mean of the two means. Our text is the visible text of the JSON IR
(no URLs, no alt text), one block per line.

Speed: pages per second on one thread, the time of the extraction call only,
summed over every page, best of --rounds passes.

Metadata: on the readability pages, each key of expected-metadata.json
against ours and trafilatura's (title; byline / author; publishedTime / date,
compared by calendar day; siteName / site_name; lang / language; excerpt /
summary). A key is right when both sides lack it, or both have it and they
are equal once white space is collapsed and case folded (and, for authors,
a leading "By" is dropped on both sides).

It is a tool, not a test: it prints figures and never fails on them.
"""

import argparse
import collections
import html.parser
import json
import pathlib
import re
import sys
import time

HERE = pathlib.Path(__file__).resolve().parent
ROOT = HERE.parent

import corpora as corpus_folders  # noqa: E402
import tolvane  # noqa: E402

TOKEN = re.compile(r"\w+")


def corpora():
    return corpus_folders.find("html") or corpus_folders.DEFAULT


# ---------------------------------------------------------------- metric

def shingles(text):
    tokens = TOKEN.findall(text or "")
    if not tokens:
        return collections.Counter()
    if len(tokens) < 4:
        return collections.Counter([tuple(tokens)])
    return collections.Counter(tuple(tokens[i:i + 4]) for i in range(len(tokens) - 3))


def page_score(truth, pred):
    t, p = shingles(truth), shingles(pred)
    tp = fp = fn = 0
    for s in t.keys() | p.keys():
        a, b = t.get(s, 0), p.get(s, 0)
        tp += min(a, b)
        fp += max(0, b - a)
        fn += max(0, a - b)
    total = tp + fp + fn
    if total:
        tp, fp, fn = tp / total, fp / total, fn / total
    if fp == 0 and fn == 0:
        prec = rec = 1.0
    else:
        prec = tp / (tp + fp) if tp + fp else 0.0
        rec = tp / (tp + fn) if tp + fn else 0.0
    return {"tp": tp, "fp": fp, "fn": fn, "precision": prec, "recall": rec}


def aggregate(scores):
    precs = [s["precision"] for s in scores if s["tp"] + s["fp"] > 0]
    recs = [s["recall"] for s in scores if s["tp"] + s["fn"] > 0]
    p = sum(precs) / len(precs) if precs else 0.0
    r = sum(recs) / len(recs) if recs else 0.0
    f1 = 2 * p * r / (p + r) if p + r else 0.0
    return f1, p, r


# ---------------------------------------------------------------- texts

INLINE_TAGS = {
    "a", "abbr", "b", "bdi", "bdo", "cite", "code", "data", "del", "dfn", "em", "font", "i", "ins", "kbd",
    "mark", "q", "s", "samp", "small", "span", "strong", "sub", "sup", "time", "tt", "u", "var", "wbr", "big",
    "nobr", "strike", "label",
}


class _HtmlText(html.parser.HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.parts = []
        self.skip = 0

    def handle_starttag(self, tag, attrs):
        if tag in ("script", "style", "template", "noscript"):
            self.skip += 1
        if tag not in INLINE_TAGS:
            self.parts.append("\n")

    def handle_endtag(self, tag):
        if tag in ("script", "style", "template", "noscript") and self.skip:
            self.skip -= 1
        if tag not in INLINE_TAGS:
            self.parts.append("\n")

    def handle_data(self, data):
        if not self.skip:
            self.parts.append(data)


def html_text(markup):
    p = _HtmlText()
    p.feed(markup or "")
    p.close()
    return "".join(p.parts)


def inline_text(inlines, out):
    for i in inlines:
        t = i.get("type")
        if t == "Text":
            out.append(i.get("text", ""))
        elif t in ("Emphasis", "Strong", "Footnote"):
            inline_text(i.get("content", []), out)
        elif t == "Link":
            inline_text(i.get("text", []), out)
        elif t == "InlineCode":
            out.append(i.get("code", ""))
        elif t in ("HardBreak", "SoftBreak"):
            out.append("\n")


def block_text(blocks, lines):
    for b in blocks:
        k = b["kind"]
        t = k["type"]
        if t == "Paragraph":
            parts = []
            inline_text(k.get("content", []), parts)
            lines.append("".join(parts))
        elif t == "Section":
            parts = []
            inline_text(k.get("title", []), parts)
            if parts:
                lines.append("".join(parts))
            block_text(k.get("children", []), lines)
        elif t == "List":
            for item in k.get("items", []):
                parts = []
                inline_text(item.get("content", []), parts)
                lines.append("".join(parts))
                block_text(item.get("children", []), lines)
        elif t == "Table":
            if k.get("caption"):
                parts = []
                inline_text(k["caption"], parts)
                lines.append("".join(parts))
            rows = ([k["headers"]] if k.get("headers") else []) + k.get("rows", [])
            for row in rows:
                cells = []
                for c in row:
                    parts = []
                    inline_text(c, parts)
                    cells.append("".join(parts))
                lines.append(" ".join(cells))
        elif t in ("Figure", "Audio", "Video"):
            if k.get("caption"):
                parts = []
                inline_text(k["caption"], parts)
                lines.append("".join(parts))
        elif t == "CodeBlock":
            lines.append(k.get("code", ""))
        elif t == "BlockQuote":
            block_text(k.get("content", []), lines)
        elif t in ("Callout", "SemanticBlock", "SkillBlock"):
            parts = []
            inline_text(k.get("title") or [], parts)
            inline_text(k.get("content", []), parts)
            lines.append("".join(parts))
            block_text(k.get("children", []), lines)


def ir_text(ir):
    lines = []
    block_text(json.loads(ir)["blocks"], lines)
    return "\n".join(lines)


# ---------------------------------------------------------------- extractors

def make_extractors(favor):
    ex = collections.OrderedDict()
    ex["tolvane"] = (lambda h: tolvane.extract(h, favor=favor), ir_text)
    ex["clean_html"] = (tolvane.clean_html, ir_text)
    missing = []
    try:
        import trafilatura

        ex["trafilatura"] = (lambda h: trafilatura.extract(h) or "", lambda x: x)
    except ImportError:
        missing.append("trafilatura")
    try:
        from readability import Document

        ex["readability-lxml"] = (lambda h: Document(h).summary(), html_text)
    except ImportError:
        missing.append("readability-lxml")
    try:
        from resiliparse.extract.html2text import extract_plain_text

        ex["resiliparse"] = (lambda h: extract_plain_text(h, main_content=True), lambda x: x)
    except ImportError:
        missing.append("resiliparse")
    try:
        import justext

        stop = justext.get_stoplist("English")

        def jt(h):
            return "\n".join(p.text for p in justext.justext(h.encode("utf-8"), stop) if not p.is_boilerplate)

        ex["jusText"] = (jt, lambda x: x)
    except ImportError:
        missing.append("jusText")
    return ex, missing


def load_pages(root):
    pages = []
    for d in sorted(root.glob("html/*")):
        src = d / "source.html"
        if not src.exists():
            continue
        if d.name.startswith("aeb__"):
            truth = (d / "expected.txt").read_text(encoding="utf-8")
            kind = "aeb"
        elif d.name.startswith("readability__"):
            truth = html_text((d / "expected.html").read_text(encoding="utf-8"))
            kind = "readability"
        else:
            continue
        meta_path = d / "expected-metadata.json"
        meta = json.loads(meta_path.read_text(encoding="utf-8")) if meta_path.exists() else {}
        html_src = src.read_bytes().decode("utf-8", errors="replace")
        pages.append({"name": d.name, "kind": kind, "html": html_src, "truth": truth, "meta": meta})
    return pages


# ---------------------------------------------------------------- metadata

def norm(v):
    if v is None:
        return ""
    return " ".join(str(v).split()).casefold()


BYLINE_PREFIX = re.compile(r"^(by|par|von|door|por)\s+", re.IGNORECASE)


def same(key, expected, got):
    e, g = norm(expected), norm(got)
    if key == "date":
        e, g = e[:10], g[:10]
    if key == "author":
        # A byline's "By" is part of the sentence, not of the name.
        e, g = BYLINE_PREFIX.sub("", e), BYLINE_PREFIX.sub("", g)
    return e == g


META_KEYS = [("title", "title"), ("byline", "author"), ("publishedTime", "date"), ("siteName", "site_name"),
             ("lang", "language"), ("excerpt", "summary")]


def trafilatura_meta(h):
    import trafilatura

    m = trafilatura.extract_metadata(h)
    if m is None:
        return {}
    return {"title": m.title, "author": m.author, "date": m.date, "site_name": m.sitename,
            "language": getattr(m, "language", None), "summary": m.description}


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--worst", type=int, default=12, help="list this many of our weakest pages per set")
    ap.add_argument("--favor", default="balanced")
    ap.add_argument("--rounds", type=int, default=2)
    ap.add_argument("--only", nargs="*", help="extractors to run (default all)")
    args = ap.parse_args()

    root = corpora()
    if not (root / "html").is_dir():
        print(f"corpus not found at {root}/html (set VYR_CORPORA)")
        return 0
    pages = load_pages(root)
    extractors, missing = make_extractors(args.favor)
    if args.only:
        extractors = collections.OrderedDict((k, v) for k, v in extractors.items() if k in args.only)
    for m in missing:
        print(f"peer not installed: {m}")

    results = {}
    for name, (fn, to_text) in extractors.items():
        best = None
        texts = None
        for _ in range(max(1, args.rounds)):
            total = 0.0
            out = []
            for p in pages:
                t0 = time.perf_counter()
                try:
                    r = fn(p["html"])
                except Exception as e:  # a peer failing on a page scores an empty text
                    r = None
                    print(f"  {name} failed on {p['name']}: {type(e).__name__}: {e}", file=sys.stderr)
                total += time.perf_counter() - t0
                out.append(r)
            best = total if best is None else min(best, total)
            texts = out
        texts = [to_text(r) if r is not None else "" for r in texts]
        results[name] = {"seconds": best, "texts": texts}

    kinds = ["aeb", "readability"]
    print(f"\nMain-content extraction, {len(pages)} pages (favor={args.favor})")
    header = f"{'extractor':<18}" + "".join(f"{k + ' F1/P/R':>24}" for k in kinds) + f"{'pages/s':>10}"
    print(header)
    print("-" * len(header))
    per_page = {}
    for name, r in results.items():
        row = f"{name:<18}"
        for k in kinds:
            scores = [page_score(p["truth"], t) for p, t in zip(pages, r["texts"]) if p["kind"] == k]
            f1, pr, rc = aggregate(scores)
            row += f"{f1:>10.4f}{pr:>7.3f}{rc:>7.3f}"
        per_page[name] = [page_score(p["truth"], t) for p, t in zip(pages, r["texts"])]
        row += f"{len(pages) / r['seconds']:>10.1f}"
        print(row)

    if "tolvane" in results:
        print(f"\nOur weakest pages (page F1), {args.worst} per set (the held-out slice not shown):")
        for k in kinds:
            rows = []
            for p, s in zip(pages, per_page["tolvane"]):
                if p["kind"] != k or corpus_folders.held_out(p["name"]):
                    continue
                f = 2 * s["precision"] * s["recall"] / (s["precision"] + s["recall"]) if s["precision"] + s["recall"] else 0
                rows.append((f, s["precision"], s["recall"], p["name"]))
            rows.sort()
            for f, pr, rc, n in rows[: args.worst]:
                print(f"  {n:<48} F1 {f:.3f}  P {pr:.3f}  R {rc:.3f}")

    rpages = [p for p in pages if p["kind"] == "readability"]
    if rpages and "tolvane" in extractors:
        ours = [json.loads(tolvane.extract(p["html"], favor=args.favor))["metadata"] for p in rpages]
        theirs = None
        if "trafilatura" in extractors:
            theirs = [trafilatura_meta(p["html"]) for p in rpages]
        print(f"\nMetadata, share right per key on {len(rpages)} readability pages "
              "(all pages | pages whose expected value is set):")
        print(f"{'key':<24}{'tolvane':>18}{'trafilatura':>20}{'set':>6}")

        def share(got, ek, ok, only_set):
            rows = [(p, m) for p, m in zip(rpages, got) if not only_set or p["meta"].get(ek)]
            return sum(same(ok, p["meta"].get(ek), m.get(ok)) for p, m in rows) / len(rows) if rows else float("nan")

        for ek, ok in META_KEYS:
            n_set = sum(1 for p in rpages if p["meta"].get(ek))
            a = f"{share(ours, ek, ok, False):.3f} | {share(ours, ek, ok, True):.3f}"
            b = (f"{share(theirs, ek, ok, False):.3f} | {share(theirs, ek, ok, True):.3f}"
                 if theirs is not None else "-")
            print(f"{ek + ' / ' + ok:<24}{a:>18}{b:>20}{n_set:>6}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
