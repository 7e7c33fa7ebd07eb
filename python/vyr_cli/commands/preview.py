"""vyr preview: serve a VYR file as a themed page on 127.0.0.1; the page
reloads itself when the file changes."""

import http.server
import os

import tolvane

from vyr_cli import io, theme

# Asks for the file's change stamp every second and reloads on a new one.
RELOAD = """<script>
(function () {
  var seen = null;
  setInterval(function () {
    fetch("/__stamp", {cache: "no-store"}).then(function (r) { return r.text(); }).then(function (s) {
      if (seen === null) seen = s; else if (s !== seen) location.reload();
    }).catch(function () {});
  }, 1000);
})();
</script>
"""


def register(sub):
    p = sub.add_parser("preview", help="serve a VYR file as a themed page on 127.0.0.1, reloading on change")
    p.add_argument("file", metavar="FILE", help="VYR source file")
    p.add_argument("--port", type=port_number, default=8000, metavar="PORT",
                   help="port on 127.0.0.1, 0 to 65535 (0: any free port; default 8000)")
    p.add_argument("--theme", default="default", metavar="THEME", help="default, none or FILE.css")
    p.set_defaults(run=run_preview)


def port_number(text):
    """A TCP port for argparse: out of range is a usage error, not a failure
    to listen."""
    import argparse

    try:
        value = int(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"not a port number: {text!r}") from None
    if not 0 <= value <= 65535:
        raise argparse.ArgumentTypeError(f"port {value} is outside 0 to 65535")
    return value


def stamp(path):
    try:
        st = os.stat(path)
        return "%d-%d" % (st.st_mtime_ns, st.st_size)
    except OSError:
        return "missing"


def page(path, css):
    """The themed page of `path`, or a page that shows why it cannot be built."""
    try:
        html = tolvane.compile(io.read_text(path), "html")
    except (io.CommandError, ValueError) as e:
        import html as h
        html = "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<title>vyr preview</title>\n</head>\n" \
               "<body>\n<pre>%s</pre>\n</body>\n</html>\n" % h.escape(str(e))
    html = theme.apply(html, css)
    at = html.rfind("</body>")
    return html[:at] + RELOAD + html[at:] if at >= 0 else html + RELOAD


def make_server(path, port, css):
    class Handler(http.server.BaseHTTPRequestHandler):
        def do_GET(self):  # noqa: N802 (the server's naming)
            if self.path == "/__stamp":
                body, kind = stamp(path).encode(), "text/plain"
            elif self.path in ("/", "/index.html"):
                body, kind = page(path, css).encode("utf-8"), "text/html; charset=utf-8"
            else:
                self.send_error(404)
                return
            self.send_response(200)
            self.send_header("Content-Type", kind)
            self.send_header("Cache-Control", "no-store")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def log_message(self, *args):
            pass

    return http.server.ThreadingHTTPServer(("127.0.0.1", port), Handler)


def run_preview(args):
    css = theme.stylesheet(args.theme)
    io.read_text(args.file)  # fail early on an unreadable file
    try:
        server = make_server(args.file, args.port, css)
    except OSError as e:
        raise io.CommandError(f"cannot listen on 127.0.0.1:{args.port}: {e.strerror or e}") from None
    print(f"serving {args.file} on http://127.0.0.1:{server.server_address[1]}/ (Ctrl-C stops)", flush=True)
    try:
        server.serve_forever()
    finally:
        server.server_close()
    return io.EXIT_OK
