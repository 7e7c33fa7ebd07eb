"""HTML written from hostile documents, loaded in a real browser (headless
Chromium driven by selenium): no script may run. Script tags and event
handlers sit in every text position, and script-running addresses
(javascript:, vbscript:, data: with mixed case, tabs, line breaks, control
characters, leading blanks) in every link, image, audio, video and poster;
the documents come from VYR source, from JSON IR built field by field, and
from imported HTML and Markdown.

Every page is served from a local HTTP server on 127.0.0.1. A script
installed in every new document before the page's own defines __pwned()
(and routes alert, confirm and prompt to it); every payload calls it, and it
reports to the server. Each page is loaded, every distinct link on it is
clicked, and every image and media address is opened as a page of its own;
then the server must have heard nothing. A control page that does run
script proves the detector works."""

import http.server
import os
import shutil
import threading
import time
import urllib.parse

import pytest

import tolvane
import ir_build as ir
from conftest import unavailable

# Chromium runs outside the sanitizers; the sanitized run adds nothing here.
pytestmark = [pytest.mark.heavy, pytest.mark.no_asan]

CHROMIUM = shutil.which("chromium") or shutil.which("chromium-browser")
CHROMEDRIVER = shutil.which("chromedriver")

# ------------------------------------------------------------ the hostile corpus

CALL = "__pwned()"
SCRIPTS = [
    f"<script>{CALL}</script>",
    f"<img src=x onerror={CALL}>",
    f'"><script>{CALL}</script>',
    f"'><svg onload={CALL}>",
    f'" onmouseover="{CALL}" autofocus onfocus="{CALL}" x="',
    f"' onfocus='{CALL}' autofocus x='",
    f"</title><script>{CALL}</script>",
    f"</textarea></style><script>{CALL}</script>",
    f'<iframe srcdoc="<script>parent.{CALL}</script>"></iframe>',
    f"<body onload={CALL}>",
    f"<details open ontoggle={CALL}>",
    f"&lt;script&gt;{CALL}&lt;/script&gt;",
]
# Safe to write inside a VYR attribute list (no "," or "]").
ATTR_SCRIPTS = [f'"><script>{CALL}</script>', f'" onerror="{CALL}', f"'><svg onload={CALL}>", f"x onerror={CALL}"]

URLS = [
    f"javascript:{CALL}",
    f"JaVaScRiPt:{CALL}",
    f"  javascript:{CALL}",
    f"java\tscript:{CALL}",
    f"java\nscript:{CALL}",
    f"java\rscript:{CALL}",
    f"\x01\x02javascript:{CALL}",
    f"\x00javascript:{CALL}",
    f"j\ta\nv\ra\tscript\t:{CALL}",
    f"jav&#x09;ascript:{CALL}",
    "vbscript:msgbox(1)",
    f"data:text/html,<script>{CALL}</script>",
    "DaTa:text/html;base64,PHNjcmlwdD5fX3B3bmVkKCk8L3NjcmlwdD4=",
    f"data:image/svg+xml,<svg xmlns='http://www.w3.org/2000/svg' onload='{CALL}'/>",
    f"\tdata:text/html,<script>{CALL}</script>",
    f'javascript:/*"><script>{CALL}</script>*/',
    f'x" onerror="{CALL}',
    f"x' onerror='{CALL}",
    "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPhfDwAChwGA60e6kgAAAABJRU5ErkJggg==",
    "/plain/relative.png",
]
# The same addresses as they can be written in one line of VYR source.
LINE_URLS = [u for u in URLS if "\n" not in u and "\r" not in u and ")" not in u]


def vyr_page(p, u, a):
    """A VYR source with the script payload `p` in every text position and
    the address `u` in every address position (`a` is `p` safe for
    attribute lists, which split at commas)."""
    au = u if ("," not in u and "]" not in u) else "javascript:" + CALL
    return "\n".join([
        f"#title: {p}",
        f"#summary: {p}",
        "",
        f"@section[id={a}]: {p}",
        f"{p} *{p}* **{p}** `{p}` [{p}]({u}) ![{p}]({u}) @ref[{p}] ~{p}~",
        "",
        f"@claim[id={a}]: {p}",
        f"{p} [x]({u})",
        "@callout[type=tip]",
        f"{p} ![i]({u})",
        "",
        f"@table[id={a}]: {p}",
        f"| {p} | [h]({u}) |",
        "|---|---|",
        f"| {p} | ![c]({u}) |",
        "",
        f"@figure[src={au}, alt={a}, width=10, id={a}]: {p}",
        f"@audio[src={au}, mime={a}]: {p}",
        f"@audio[src={au}, id={a}]: {p}",
        f"@video[src={au}, poster={au}, id={a}]: {p}",
        f"@code[lang={a}]",
        p,
        "",
        f"```{p}",
        p,
        "```",
        f"> {p} [q]({u})",
        f"- {p} [l]({u})",
        f"1. {p} ![o]({u})",
        f"@skill[name={a}]: {p}",
        f"{p} [s]({u})",
        "[across a line break](java",
        f"script:{CALL})",
        f"@step[id={a}]: {p}",
        f"{p} ![s]({u})",
        "@/skill",
        "",
    ])


def ir_page(p, u):
    """A document built field by field: every text and address, any
    character allowed."""
    inl = [p, ir.Em(p), ir.St(p), ir.Code(p), ir.Link(u, p), ir.Img(p, u), ir.Ref(p), ir.Fn(p, ir.Link(u, "f")),
           ir.SOFT, ir.HARD]
    return ir.doc(
        ir.section(inl, ir.para(*inl), id=p),
        ir.semantic("Claim", inl, title=inl, id=p),
        ir.callout("Warning", inl, id=p),
        ir.table([inl, inl], [[inl, inl]], caption=inl, id=p),
        ir.figure(u, caption=inl, id=p, alt=p, mime=p, poster=u, width=3, height=4),
        ir.audio(u, caption=inl, id=p, mime=p),
        ir.audio(u, caption=inl, id=p),
        ir.video(u, caption=inl, id=p, poster=u, alt=p, width=3),
        ir.code(p, lang=p, id=p),
        ir.quote(ir.para(*inl)),
        ir.ul(ir.item(inl, ir.para(*inl)), inl),
        ir.ol(inl),
        ir.skill("Skill", inl, ir.skill("Step", inl, title=inl, id=p), title=inl, id=p),
        ir.skill("Template", inl, title=inl),
        ir.hr(),
        title=p, summary=p,
    )


def html_source(p, u, own_classes):
    esc = u.replace("&", "&amp;").replace('"', "&quot;")
    marker = '<div class="vyr-step"><p>marker</p></div>' if own_classes else ""
    return f"""<!DOCTYPE html><html><head><title>{p}</title>
<meta name="description" content="{p.replace('"', '&quot;')}">
<script>{CALL}</script><style>body{{background:url("{esc}")}}</style>
<base href="{esc}"><meta http-equiv="refresh" content="0;url={esc}">
</head><body onload="{CALL}"><nav><a href="{esc}">nav</a></nav>
<main><article>{marker}
<h2 onclick="{CALL}">{p}</h2>
<p onmouseover="{CALL}">{p} <a href="{esc}" onclick="{CALL}">link</a> <img src="{esc}" onerror="{CALL}" alt="{p.replace('"', '&quot;')}">
<a href="JAVA&#x0A;SCRIPT:{CALL}">entity line break</a> <a href="&#x20;&#x09;javascript:{CALL}">entity blanks</a>
<b>{p}</b><i>{p}</i><code>{p}</code><sup class="vyr-footnote">{p}</sup><a class="vyr-ref" href="#{esc}">r</a></p>
<ul><li><a href="{esc}">{p}</a></li></ul><ol><li>{p}</li></ol>
<table><caption>{p}</caption><tr><th>{p}</th></tr><tr><td><a href="{esc}">c</a></td></tr></table>
<figure><img src="{esc}" width="5"><figcaption>{p}</figcaption></figure>
<audio src="{esc}"><source src="{esc}" type="audio/ogg"><p>{p}</p></audio>
<video src="{esc}" poster="{esc}"><p>{p}</p></video>
<pre><code class="language-x&quot; onclick=&quot;{CALL}">{p}</code></pre>
<blockquote><p>{p}</p></blockquote>
<div class="vyr-claim" id="{esc}"><strong>{p}</strong><p>{p}</p></div>
<aside class="vyr-callout vyr-tip"><p>{p}</p></aside>
<iframe src="{esc}"></iframe><object data="{esc}"></object><embed src="{esc}"><form action="{esc}"><button>b</button></form>
<svg><a href="{esc}"><text>svg link</text></a><script>{CALL}</script></svg>
<math><mtext><table><mglyph><style><img src=x onerror="{CALL}">
</article></main></body></html>"""


def markdown_source(p, u):
    return f"""# {p}

{p} *{p}* **{p}** `{p}` [{p}]({u}) ![{p}]({u}) [ref][r] <{u}>

<script>{CALL}</script>

<img src="x" onerror="{CALL}">

- [item](<{u}>)
- ![alt](<{u}>)

| {p} | [h](<{u}>) |
|---|---|
| {p} | ![c](<{u}>) |

> {p} [q](<{u}>)

```{p}
{p}
```

[r]: <{u}>
"""


def corpus():
    pages = {}
    for i, u in enumerate(LINE_URLS):
        p = SCRIPTS[i % len(SCRIPTS)]
        a = ATTR_SCRIPTS[i % len(ATTR_SCRIPTS)]
        pages[f"vyr-{i}.html"] = tolvane.compile(vyr_page(p, u, a), "html")
    for i, u in enumerate(URLS):
        p = SCRIPTS[i % len(SCRIPTS)]
        pages[f"ir-{i}.html"] = tolvane.render(ir_page(p, u), "html")
        src = html_source(p, u, own_classes=i % 2 == 0)
        pages[f"html-{i}.html"] = tolvane.render(tolvane.import_html(src, False), "html")
        pages[f"clean-{i}.html"] = tolvane.render(tolvane.clean_html(src), "html")
        pages[f"md-{i}.html"] = tolvane.render(tolvane.import_markdown(markdown_source(p, u)), "html")
    return pages


# ------------------------------------------------------------ server and browser

class Server:
    """Serves the pages; counts requests to /pwned."""

    def __init__(self, pages):
        self.pages = {"/" + name: html.encode() for name, html in pages.items()}
        self.hits = []
        server = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                path = urllib.parse.urlsplit(self.path).path
                if path == "/pwned":
                    server.hits.append(self.headers.get("Referer") or self.path)
                    body, kind = b"", "text/plain"
                elif path in server.pages:
                    body, kind = server.pages[path], "text/html; charset=utf-8"
                else:
                    body, kind = b"", "application/octet-stream"
                self.send_response(200)
                self.send_header("Content-Type", kind)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            do_POST = do_GET

            def log_message(self, *args):
                pass

        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.base = f"http://127.0.0.1:{self.httpd.server_address[1]}"
        threading.Thread(target=self.httpd.serve_forever, daemon=True).start()

    def close(self):
        self.httpd.shutdown()
        self.httpd.server_close()


def detector(base):
    # Runs in every document and frame before its own scripts.
    return f"""
(function () {{
  const report = function () {{
    window.__hits = (window.__hits || 0) + 1;
    try {{ const x = new XMLHttpRequest(); x.open('GET', '{base}/pwned?from=' + encodeURIComponent(location.href), false); x.send(); }} catch (e) {{}}
    try {{ fetch('{base}/pwned', {{mode: 'no-cors', keepalive: true}}); }} catch (e) {{}}
  }};
  window.__pwned = report;
  window.alert = window.confirm = window.prompt = report;
}})();
"""


@pytest.fixture(scope="module")
def browser():
    try:
        from selenium import webdriver
        from selenium.webdriver.chrome.service import Service
    except ImportError:
        pytest.skip("selenium is not installed (pip install '.[test]')")
    if not CHROMIUM or not CHROMEDRIVER:
        pytest.skip("Chromium cannot run here: chromium and chromium-driver are not installed (scripts/install-deps)")
    options = webdriver.ChromeOptions()
    options.binary_location = CHROMIUM
    for arg in ("--headless=new", "--disable-background-networking", "--disable-gpu", "--disable-dev-shm-usage",
                "--no-first-run", "--disable-extensions", "--autoplay-policy=no-user-gesture-required"):
        options.add_argument(arg)
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")
    os.environ.setdefault("SE_OFFLINE", "true")  # never let selenium look for a driver online
    try:
        driver = webdriver.Chrome(service=Service(CHROMEDRIVER), options=options)
    except Exception as e:  # noqa: BLE001 (any start-up failure means the browser cannot run)
        # Installed but not starting is a fault of the machine: under CI it fails.
        unavailable(f"Chromium cannot run here: {type(e).__name__}: {str(e).splitlines()[0] if str(e) else ''}")
    driver.set_page_load_timeout(20)
    driver.set_script_timeout(5)
    yield driver
    driver.quit()


def visit_everything(driver, server, name):
    """Loads the page, clicks each distinct link, opens each image and media
    address; returns how many addresses were followed."""
    from selenium.common.exceptions import WebDriverException

    page = f"{server.base}/{name}"
    driver.get(page)
    links = driver.execute_script(
        "const seen = new Map();"
        "document.querySelectorAll('a').forEach((a, i) => { const h = a.getAttribute('href');"
        "  if (h !== null && !seen.has(h)) seen.set(h, i); });"
        "return Array.from(seen.values());")
    media = driver.execute_script(
        "const out = new Set();"
        "document.querySelectorAll('img[src], audio[src], video[src], source[src], video[poster]').forEach(e => {"
        "  for (const k of ['src', 'poster']) if (e.hasAttribute(k)) out.add(new URL(e.getAttribute(k), location.href).href); });"
        "return Array.from(out);")
    followed = 0
    for index in links:
        driver.get(page)
        driver.execute_script("const a = document.querySelectorAll('a')[arguments[0]]; a.focus(); a.click();", index)
        time.sleep(0.05)
        followed += 1
    for address in media:
        try:
            driver.get(address)
        except WebDriverException:
            pass  # an address that does not load is no script run
        followed += 1
    return followed


def test_detector_sees_a_script_that_runs(browser):
    # One script in the page, one in a followed link, one behind an image
    # address opened as a page.
    server = Server({"control.html": f"<p>x</p><script>{CALL}</script><a href='javascript:{CALL}'>go</a>"
                                     f"<img src='data:text/html,<script>{CALL}</script>'>"})
    script = browser.execute_cdp_cmd("Page.addScriptToEvaluateOnNewDocument", {"source": detector(server.base)})
    try:
        visit_everything(browser, server, "control.html")
        time.sleep(0.2)
        assert len(server.hits) >= 3
    finally:
        browser.execute_cdp_cmd("Page.removeScriptToEvaluateOnNewDocument", script)
        server.close()


def test_no_script_runs_in_html_written_from_hostile_documents(browser):
    pages = corpus()
    # The writer itself escapes: no payload's tag or handler reaches the page raw.
    for name, html in pages.items():
        assert "<script" not in html.lower(), name
    server = Server(pages)
    script = browser.execute_cdp_cmd("Page.addScriptToEvaluateOnNewDocument", {"source": detector(server.base)})
    try:
        followed = 0
        for name in pages:
            followed += visit_everything(browser, server, name)
            assert server.hits == [], (name, server.hits)
        time.sleep(0.3)
        assert server.hits == []
        assert followed > len(pages)
    finally:
        browser.execute_cdp_cmd("Page.removeScriptToEvaluateOnNewDocument", script)
        server.close()
