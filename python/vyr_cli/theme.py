"""Themes for compiled HTML pages: `--theme default` embeds the package's
stylesheet in one <style> element, `--theme FILE.css` embeds that file, and
`--theme none` leaves the page as the HTML writer made it."""

import pathlib

from vyr_cli import io

DEFAULT = pathlib.Path(__file__).resolve().parent / "theme.css"


def stylesheet(theme):
    """The CSS text of a theme name or file; None for "none"."""
    if theme == "none":
        return None
    path = DEFAULT if theme == "default" else pathlib.Path(theme)
    if theme != "default" and path.suffix != ".css":
        raise io.CommandError(f"--theme takes default, none or a .css file, not {theme!r}", io.EXIT_USAGE)
    return io.read_text(str(path))


def apply(page, css):
    """`page` with `css` in one <style> element at the end of its head, and
    the document's title (the page's <title>, already escaped) as the
    heading that opens its body: a styled page is read, not only listed."""
    if css is None:
        return page
    # "</style" inside the sheet would end the element early.
    css = css.replace("</style", "<\\/style").replace("</STYLE", "<\\/STYLE")
    style = "  <style>\n" + css.rstrip("\n") + "\n  </style>\n"
    at = page.find("</head>")
    if at < 0:
        return style + page
    head, body = page[:at], page[at:]
    start, end = head.find("<title>"), head.find("</title>")
    opened = body.find("<body>")
    if 0 <= start < end and opened >= 0:
        title = head[start + len("<title>"):end]
        opened += len("<body>\n") if body.startswith("<body>\n", opened) else len("<body>")
        body = body[:opened] + f'<h1 class="vyr-title">{title}</h1>\n' + body[opened:]
    return head + style + body
