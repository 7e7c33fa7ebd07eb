"""tolvane.extract and `vyr extract`: the main content of a web page with its
metadata. Each probe is one small page built around one way that pages hide
their story (teasers first, empty landmarks, comment threads, chrome nested
in wrappers, link lists, table layouts), plus metadata from each source kind,
URL resolution, the tidying for machine readers, and the command line."""

import json

import pytest
import tolvane

# Running text long enough to read as a story paragraph.
STORY = (
    "The council voted on Tuesday to rebuild the old harbour bridge, a project that residents, "
    "engineers and shop owners have argued about for more than a decade. "
)
STORY2 = (
    "Work will begin in the spring, and the city expects the crossing to reopen within two years, "
    "although delays caused by the weather, funding and supplies remain possible. "
)
SECOND = (
    "Several speakers at the meeting, including the mayor, said the bridge was vital for trade, "
    "tourism and the daily lives of people on both sides of the river. "
)


def story_paragraphs(n=3):
    return "".join(f"<p>{t}</p>" for t in [STORY, STORY2, SECOND][:n])


def extract(html, **kw):
    return json.loads(tolvane.extract(html, **kw))


def text_of(node, sep=" "):
    """All visible text of a JSON IR fragment (no URLs, no alt text)."""
    out = []

    def walk(n):
        if isinstance(n, dict):
            t = n.get("type")
            if t == "Text":
                out.append(n["text"])
            elif t == "InlineCode":
                out.append(n["code"])
            elif t == "Image":
                return
            if n.get("type") == "CodeBlock":
                out.append(n["code"])
            for k, v in n.items():
                if k in ("url", "src", "alt", "metadata", "poster"):
                    continue
                walk(v)
        elif isinstance(n, list):
            for x in n:
                walk(x)

    walk(node)
    return sep.join(out)


def body_text(html, **kw):
    return text_of(extract(html, **kw)["blocks"])


def page(body, head="<title>Bridge vote</title>"):
    return f"<!doctype html><html><head>{head}</head><body>{body}</body></html>"


NAV = "<nav><ul><li><a href='/'>Home</a></li><li><a href='/news'>News</a></li><li><a href='/sport'>Sport</a></li></ul></nav>"
FOOTER = "<footer><p>Copyright 2024 Example Media. All rights reserved.</p></footer>"
RELATED = "".join(f"<div><a href='/s{i}'>Related story number {i} about something else</a></div>" for i in range(8))


# ---------------------------------------------------------------- failure causes

@pytest.mark.parametrize(
    "html, absent",
    [
        pytest.param(
            page("<article class='teaser card'><h3><a href='/other'>Another story</a></h3><p>Teaser line.</p></article>"
                 f"<article>{story_paragraphs()}</article>"),
            ["Teaser line", "Another story"], id="teaser-article-first"),
        pytest.param(page(f"<main></main><main>{story_paragraphs()}</main>"), [], id="empty-first-main"),
        pytest.param(page("<article><meta itemprop='datePublished' content='2020-01-01'></article>"
                          f"<div class='body'>{story_paragraphs()}</div>"), [], id="article-with-only-meta"),
        pytest.param(page(f"<article>{story_paragraphs()}</article><section id='comments'>"
                          "<article class='comment'><p>I disagree completely with the council, who never listen.</p></article>"
                          "<article class='comment'><p>Great news for the town, finally some progress here.</p></article>"
                          "</section>"), ["I disagree", "Great news"], id="comments-as-articles"),
        pytest.param(page(f"<article>{story_paragraphs()}<div class='comments'><h3>3 comments</h3>"
                          "<div class='comment'><p>I disagree completely with the council, who never listen.</p></div>"
                          "</div></article>"), ["I disagree", "3 comments"], id="comments-inside-story"),
        pytest.param(page(f"<div class='wrap'><div class='inner'>{NAV}<header><p>Example Media</p></header>"
                          f"<div class='content'>{story_paragraphs()}</div>{FOOTER}</div></div>"),
                     ["Home", "Example Media", "Copyright"], id="chrome-in-wrapper-divs"),
        pytest.param(page(f"<div class='page'><div class='main'>{story_paragraphs()}</div>"
                          f"<div class='more'>{RELATED}</div></div>"), ["Related story"], id="link-list-of-divs"),
        pytest.param(page("<table width='100%'><tr><td width='150'><a href='/a'>Home</a><br><a href='/b'>Archive</a>"
                          f"<br><a href='/c'>Contact</a></td><td><font face='Arial'>{STORY}<br><br>{STORY2}<br><br>{SECOND}"
                          "</font></td></tr></table>"), ["Archive", "Contact"], id="table-layout-with-font"),
        pytest.param(page(f"<div>{NAV}</div><div id='story'>{story_paragraphs()}</div><div class='sidebar'>"
                          "<p>Subscribe to our newsletter for more stories like this one every week.</p></div>"),
                     ["Subscribe", "Home"], id="no-landmark-at-all"),
    ],
)
def test_the_story_and_only_the_story(html, absent):
    text = body_text(html)
    for t in (STORY, STORY2, SECOND):
        assert t.strip() in text
    for a in absent:
        assert a not in text


@pytest.mark.parametrize(
    "html",
    [
        page(f"<article>{story_paragraphs()}</article><section id='comments'>"
             "<div class='comment'><p>I disagree completely with the council, who never listen.</p></div></section>"),
        page(f"<article>{story_paragraphs()}<ol class='commentlist'>"
             "<li class='comment'><p>I disagree completely with the council, who never listen.</p></li></ol></article>"),
    ],
    ids=["after-the-story", "inside-the-story"],
)
def test_comments_are_kept_on_request(html):
    assert "I disagree" not in body_text(html)
    kept = body_text(html, include_comments=True)
    assert "I disagree" in kept
    assert STORY.strip() in kept and kept.index(STORY.strip()) < kept.index("I disagree")


def test_favor_orders_how_much_is_kept():
    html = page(f"<div class='post'>{story_paragraphs()}<p><a href='/x'>Read more about the bridge</a></p></div>")
    precise = body_text(html, favor="precision")
    balanced = body_text(html)
    assert STORY.strip() in precise
    assert "Read more" in balanced
    assert "Read more" not in precise


@pytest.mark.parametrize("html", ["", "   ", "<p></p>", "just text", "<html><head></head></html>",
                                  "<frameset><frame src='a'></frameset>", "<!-- only a comment -->"])
def test_pages_without_content_give_an_empty_document(html):
    d = extract(html)
    assert d["metadata"]["_vyr_import_mode"] == "extract"
    assert d["metadata"]["_vyr_source_format"] == "html"
    assert text_of(d["blocks"]).strip() in ("", "just text")


@pytest.mark.parametrize("depth", [300, 5000, 100000])
def test_deep_nesting_neither_crashes_nor_loses_the_text(depth):
    html = "<div>" * depth + STORY + "</div>" * depth
    assert "harbour bridge" in body_text(html)


def test_long_pages_stay_whole():
    html = page("<article>" + story_paragraphs() * 2000 + "</article>")
    assert body_text(html).count("harbour bridge") == 2000


# ---------------------------------------------------------------- metadata

def meta_of(head, body=""):
    return extract(page(body or f"<article>{story_paragraphs()}</article>", head=head))["metadata"]


LD = ('<script type="application/ld+json">{"@context": "https://schema.org", "@type": "NewsArticle", '
      '"headline": "Bridge to be rebuilt", "author": [{"@type": "Person", "name": "Ann Lee"}, '
      '{"@type": "Person", "name": "Bo Chen"}], "datePublished": "2024-03-05T10:00:00+01:00", '
      '"publisher": {"@type": "Organization", "name": "Harbour Times"}, "description": "The vote."}</script>')
GRAPH = ('<script type="application/ld+json">{"@graph": [{"@type": "WebPage", "name": "Page name"}, '
         '{"@type": "Article", "headline": "Graph headline", "author": {"name": "Dee"}}]}</script>')


@pytest.mark.parametrize(
    "head, key, value",
    [
        ("<title>Bridge vote | Harbour Times</title>", "title", "Bridge vote | Harbour Times"),
        ("<title>Council votes to rebuild the bridge | Harbour Times</title>", "title",
         "Council votes to rebuild the bridge"),
        ("<title>x</title><meta property='og:title' content='OG title'>", "title", "OG title"),
        (LD, "title", "Bridge to be rebuilt"),
        (GRAPH, "title", "Graph headline"),
        ("<meta name='author' content='Ann Lee'>", "author", "Ann Lee"),
        (LD, "author", "Ann Lee, Bo Chen"),
        (GRAPH, "author", "Dee"),
        ("<meta property='article:published_time' content='2024-03-05T10:00:00Z'>", "date", "2024-03-05T10:00:00Z"),
        (LD, "date", "2024-03-05T10:00:00+01:00"),
        ("<meta name='date' content='March 5, 2024'>", "date", "2024-03-05"),
        ("<meta name='date' content='2024/03/05'>", "date", "2024-03-05"),
        ("<meta property='og:site_name' content='Harbour Times'>", "site_name", "Harbour Times"),
        (LD, "site_name", "Harbour Times"),
        ("<link rel='canonical' href='https://example.com/bridge'>", "url", "https://example.com/bridge"),
        ("<meta property='og:url' content='https://example.com/og'>", "url", "https://example.com/og"),
        ("<meta name='description' content='  The vote,  in short. '>", "summary", "The vote, in short."),
        ("<meta property='og:description' content='OG summary'>", "summary", "OG summary"),
        (LD, "summary", "The vote."),
    ],
)
def test_metadata_from_each_source(head, key, value):
    assert meta_of(head)[key] == value


def test_metadata_from_the_page_body():
    html = ('<!doctype html><html lang="de-AT"><head><title>t</title></head><body><article>'
            '<p class="byline">By <a rel="author" href="/ann">Ann Lee</a></p>'
            '<time datetime="2024-03-05">5 March</time>' + story_paragraphs() + "</article></body></html>")
    m = extract(html)["metadata"]
    assert m["language"] == "de-AT"
    assert m["author"] == "Ann Lee"
    assert m["date"] == "2024-03-05"
    # Without a description the summary is the story's first paragraph.
    assert m["summary"] == STORY.strip()
    assert "By Ann Lee" not in body_text(html)


def test_only_keys_found_are_set():
    m = extract("<p>" + STORY + "</p>")["metadata"]
    assert set(m) == {"summary", "_vyr_source_format", "_vyr_import_mode"}


@pytest.mark.parametrize("heading", ["<h1>Bridge vote</h1>", "<h1>  bridge   VOTE </h1>", "<p>Bridge vote</p>"])
def test_title_is_not_repeated_as_the_first_heading(heading):
    d = extract(page(f"<article>{heading}{story_paragraphs()}</article>"))
    assert d["metadata"]["title"] == "Bridge vote"
    assert "Bridge vote".lower() not in text_of(d["blocks"]).lower()
    assert STORY.strip() in text_of(d["blocks"])


def test_broken_json_ld_is_ignored():
    head = '<script type="application/ld+json">{"@type": "Article", "headline": "x", </script><title>Plain</title>'
    assert meta_of(head)["title"] == "Plain"
    deep = '<script type="application/ld+json">' + "[" * 10000 + "]" * 10000 + "</script>"
    assert "title" not in meta_of(deep)


# ---------------------------------------------------------------- output for models

def links_and_images(d):
    found = []

    def walk(n):
        if isinstance(n, dict):
            if n.get("type") == "Link":
                found.append(("link", n["url"]))
            if n.get("type") == "Image":
                found.append(("img", n["src"]))
            if n.get("type") == "Figure":
                found.append(("figure", n["src"]))
            for v in n.values():
                walk(v)
        elif isinstance(n, list):
            for v in n:
                walk(v)

    walk(d["blocks"])
    return found


BODY_LINKS = (f"<article><p>{STORY}<a href='../b/c.html?q=1#f'>rel</a> <a href='/root'>root</a> "
              "<a href='//cdn.example.org/x'>scheme</a> <a href='#top'>frag</a> "
              f"<a href='https://other.org/x'>abs</a> <img src='pic.png' alt='p'></p>{STORY2}</article>")


@pytest.mark.parametrize(
    "head, kw, base",
    [
        ("", {"base_url": "https://news.example.com/a/b/page.html"}, "https://news.example.com/a/b/page.html"),
        ("<base href='https://news.example.com/a/b/'>", {}, "https://news.example.com/a/b/"),
        ("<link rel='canonical' href='https://news.example.com/a/b/page'>", {}, "https://news.example.com/a/b/page"),
        # base_url wins over the page's own base and canonical link.
        ("<base href='https://elsewhere.org/'><link rel='canonical' href='https://elsewhere.org/c'>",
         {"base_url": "https://news.example.com/a/b/x"}, "https://news.example.com/a/b/x"),
    ],
)
def test_relative_urls_are_resolved(head, kw, base):
    found = dict((text_url[1].split("?")[0].rsplit("/", 1)[-1] or text_url[1], text_url[1])
                 for text_url in links_and_images(extract(page(BODY_LINKS, head=head), **kw)))
    urls = [u for _, u in links_and_images(extract(page(BODY_LINKS, head=head), **kw))]
    assert "https://news.example.com/a/b/c.html?q=1#f" in urls
    assert "https://news.example.com/root" in urls
    assert "https://cdn.example.org/x" in urls
    assert base.split("#")[0] + "#top" in urls
    assert "https://other.org/x" in urls
    assert "https://news.example.com/a/b/pic.png" in urls
    assert found


def test_relative_urls_stay_without_any_base():
    urls = [u for _, u in links_and_images(extract(page(BODY_LINKS)))]
    assert "../b/c.html?q=1#f" in urls and "pic.png" in urls


def test_data_images_are_dropped():
    html = page(f"<article><p>{STORY}<img src='data:image/png;base64,iVBORw0KGgo=' alt='x'>"
                f"<img src='DATA:image/gif;base64,R0lGOD=' alt='y'><img src='real.png'></p>"
                "<figure><img src='data:image/png;base64,AAAA'></figure>"
                f"<figure><img src='data:image/png;base64,AAAA'><figcaption>The old bridge at dawn</figcaption></figure>"
                f"<p>{STORY2}</p><p>{SECOND}</p></article>")
    d = extract(html)
    srcs = [u for _, u in links_and_images(d)]
    assert "real.png" in srcs
    assert not any(s.lower().startswith("data:") for s in srcs)
    assert "The old bridge at dawn" in text_of(d["blocks"])
    assert "iVBOR" not in tolvane.extract(html)


def test_white_space_collapses_as_rendered():
    html = page(f"<article><p>\n   {STORY}\n\n   with   <b> bold\ttext </b>\n  end.  </p><p>  </p><p>\u00a0</p>"
                f"<pre>  keep   this\n    indent</pre><p>{STORY2}</p><ul><li><b>a</b> <i>b</i></li></ul></article>")
    d = extract(html)
    paragraphs = [b["kind"] for b in d["blocks"] if b["kind"]["type"] == "Paragraph"]
    first = text_of(paragraphs[0], sep="")
    assert first.startswith("The council") and "  " not in first and "\n" not in first
    assert first.endswith("decade. with bold text end.")
    codes = [b["kind"]["code"] for b in d["blocks"] if b["kind"]["type"] == "CodeBlock"]
    assert codes == ["  keep   this\n    indent"]
    assert all(text_of(p).strip() for p in paragraphs)
    items = [b["kind"] for b in d["blocks"] if b["kind"]["type"] == "List"]
    assert text_of(items[0]).replace(" ", "") == "ab" and " " in json.dumps(items[0]["items"][0]["content"])


@pytest.mark.parametrize(
    "kw, gone, kept",
    [
        ({"include_tables": False}, "Cell text", STORY.strip()),
        ({"include_images": False}, "pic.png", STORY.strip()),
        ({"include_links": False}, "https://example.com/more", "the bridge plan"),
    ],
)
def test_leaving_out_tables_images_links(kw, gone, kept):
    html = page(f"<article><p>{STORY}<a href='https://example.com/more'>the bridge plan</a><img src='pic.png'></p>"
                f"<table><tr><th>Year</th><th>Cost</th></tr><tr><td>Cell text</td><td>12</td></tr></table>"
                f"<p>{STORY2}</p><p>{SECOND}</p></article>")
    full = tolvane.extract(html)
    assert gone in full
    out = tolvane.extract(html, **kw)
    assert gone not in out
    assert kept in out


# ---------------------------------------------------------------- arguments

@pytest.mark.parametrize(
    "call, error, message",
    [
        (lambda: tolvane.extract("x", favor="fast"), ValueError, "Unknown favor: fast"),
        (lambda: tolvane.extract("x", True), TypeError, "positional"),
        (lambda: tolvane.extract("x", include_tables=1), TypeError, "must be bool"),
        (lambda: tolvane.extract("x", base_url=3), TypeError, "must be str"),
        (lambda: tolvane.extract(b"x"), TypeError, "must be str"),
        (lambda: tolvane.extract("x", colour="red"), TypeError, "unexpected keyword"),
        (lambda: tolvane.extract(), TypeError, "missing required argument"),
    ],
)
def test_argument_errors(call, error, message):
    with pytest.raises(error, match=message):
        call()


def test_extract_is_listed_after_the_sixteen():
    import inspect

    assert tolvane.__all__.index("extract") >= 16
    assert str(inspect.signature(tolvane.extract)) == (
        "(source, *, include_comments=False, include_tables=True, include_images=True, include_links=True, "
        "favor='balanced', base_url=None)")
    assert tolvane.extract("<p>x</p>", base_url=None, favor="recall") == tolvane.extract("<p>x</p>", favor="recall")


# ---------------------------------------------------------------- landmark rule of clean_html

@pytest.mark.parametrize(
    "body",
    [
        "<main></main><main><p>Story</p></main>",
        "<main>  <script>x()</script> </main><main><p>Story</p></main>",
        "<article><meta itemprop='a' content='b'></article><div><p>Other</p></div><article><p>Story</p></article>",
        "<article></article><main><p>Story</p></main>",
        "<div role='main'><!-- nothing --></div><div role='main'><p>Story</p></div>",
        "<article><article></article></article><article><p>Story</p></article>",
    ],
)
def test_an_empty_landmark_is_passed_over(body):
    for out in (tolvane.clean_html(page(body)), tolvane.import_html(page(body), strip_chrome=True)):
        assert text_of(json.loads(out)["blocks"]) == "Story"


def test_a_landmark_with_text_still_wins():
    body = "<main><p>Outer</p><article><p>Story</p></article></main><nav>n</nav>"
    assert text_of(json.loads(tolvane.clean_html(page(body)))["blocks"]) == "Story"
    # No landmark with text: the body without its chrome.
    body = "<article> </article><nav>n</nav><p>Loose</p>"
    assert text_of(json.loads(tolvane.clean_html(page(body)))["blocks"]) == "Loose"


# ---------------------------------------------------------------- real pages

def test_every_corpus_page_extracts(corpora):
    pages = sorted((corpora / "html").glob("*/source.html"))
    if not pages:
        pytest.skip("no pages in the html corpus")
    for p in pages:
        d = extract(p.read_bytes().decode("utf-8", errors="replace"))
        assert d["metadata"]["_vyr_import_mode"] == "extract"
        assert text_of(d["blocks"]).strip(), p.parent.name


# ---------------------------------------------------------------- command line

GOOD = page(f"<article>{story_paragraphs()}</article>")


def test_cli_one_page_as_each_format(vyr, tmp_path):
    f = tmp_path / "page.html"
    f.write_text(GOOD, encoding="utf-8")
    assert vyr("extract", f, check=0).stdout == tolvane.extract(GOOD) + "\n"
    for fmt in ("markdown", "lml", "html"):
        rendered = tolvane.render(tolvane.extract(GOOD), fmt)
        assert vyr("extract", f, "-f", fmt, check=0).stdout.rstrip("\n") == rendered.rstrip("\n")


def test_cli_options_reach_the_function(vyr, tmp_path):
    html = page(f"<article><p>{STORY}<a href='x/y'>link text</a></p><p>{STORY2}</p></article>")
    f = tmp_path / "page.html"
    f.write_text(html, encoding="utf-8")
    out = vyr("extract", f, "--base-url", "https://a.org/b/", "--favor", "precision", "--no-links", "--no-images",
              "--no-tables", "--comments", check=0).stdout
    assert out == tolvane.extract(html, base_url="https://a.org/b/", favor="precision", include_links=False,
                                  include_images=False, include_tables=False, include_comments=True) + "\n"


def test_cli_standard_input(vyr):
    assert vyr("extract", "-", input=GOOD, check=0).stdout == tolvane.extract(GOOD) + "\n"


def test_cli_several_files_and_folders_to_a_folder(vyr, tmp_path):
    src = tmp_path / "site"
    (src / "news").mkdir(parents=True)
    (src / "index.html").write_text(GOOD, encoding="utf-8")
    (src / "news" / "story.HTM").write_text(GOOD, encoding="utf-8")
    (src / "notes.txt").write_text("not a page", encoding="utf-8")
    single = tmp_path / "single.html"
    single.write_text(GOOD, encoding="utf-8")
    out = tmp_path / "out"
    vyr("extract", src, single, "-o", out, "-f", "markdown", check=0)
    files = sorted(p.relative_to(out).as_posix() for p in out.rglob("*") if p.is_file())
    # Each page keeps its path below the folder holding every input.
    assert files == ["single.md", "site/index.md", "site/news/story.md"]
    assert (out / "site" / "news" / "story.md").read_text(encoding="utf-8") == \
        tolvane.render(tolvane.extract(GOOD), "markdown")
    # One folder alone is the root itself.
    vyr("extract", src, "-o", tmp_path / "one", "-f", "markdown", check=0)
    assert sorted(p.relative_to(tmp_path / "one").as_posix() for p in (tmp_path / "one").rglob("*")
                  if p.is_file()) == ["index.md", "news", "news/story.md"][::2]


@pytest.mark.parametrize("jobs", ["1", "3"])
def test_cli_several_pages_to_standard_output(vyr, tmp_path, jobs):
    texts = [GOOD if i % 2 else page(f"<p>Other page {i} text here.</p>") for i in range(7)]
    pages = []
    for i, text in enumerate(texts):
        pages.append(tmp_path / f"p{i}.html")
        pages[-1].write_text(text, encoding="utf-8")
    out = vyr("extract", *pages, "-j", jobs, check=0).stdout
    assert out == "".join(tolvane.extract(t) + "\n" for t in texts)


@pytest.mark.parametrize(
    "data, message",
    [
        (b"\x89PNG\r\n\x1a\n\x00\x00\x00\rIHDR", "is a binary file, not text"),
        (b"\x00\x00\x00\rIHDR\x00\x01binary", "is a binary file, not text"),
    ],
)
def test_cli_bad_input_fails_that_file_only(vyr, tmp_path, data, message):
    bad = tmp_path / "bad.html"
    bad.write_bytes(data)
    good = tmp_path / "good.html"
    good.write_text(GOOD, encoding="utf-8")
    out = tmp_path / "out"
    proc = vyr("extract", bad, good, "-o", out, check=3)
    assert f"vyr: error: {bad}" in proc.stderr and message in proc.stderr
    assert (out / "good.json").read_text(encoding="utf-8") == tolvane.extract(GOOD)
    assert not (out / "bad.json").exists()


@pytest.mark.parametrize(
    "args, code, message",
    [
        (["missing.html"], 3, "cannot read missing.html"),
        (["-f", "pdf", "x.html"], 2, "invalid choice"),
        (["--favor", "fast", "x.html"], 2, "invalid choice"),
        (["--comments", "--no-comments", "x.html"], 2, "not allowed with"),
        ([], 2, "required"),
    ],
)
def test_cli_usage_and_missing_files(vyr, tmp_path, args, code, message):
    proc = vyr("extract", *args, cwd=tmp_path, check=code)
    assert message in proc.stderr
    assert proc.stderr.count("vyr: error:") == 1


def test_cli_empty_folder_is_an_error(vyr, tmp_path):
    (tmp_path / "empty").mkdir()
    proc = vyr("extract", tmp_path / "empty", check=3)
    assert "no *.html or *.htm files" in proc.stderr
