"""The character encoding of an HTML page, found the way browsers find it:
a byte order mark, then the charset its HTTP Content-Type declared, then a
charset declared by a <meta> element in the first 1024 bytes (the HTML
standard's prescan), then a guess from the bytes themselves. Labels are
read as the WHATWG Encoding standard reads them, so that "iso-8859-1" means
windows-1252 as it does in every browser."""

import codecs

PRESCAN_BYTES = 1024

# Labels whose meaning on the web differs from that of Python's codec of the
# same name, or which Python does not know; any other label is looked up in
# Python's codec registry.
_WEB_LABELS = {
    **dict.fromkeys(
        ("ansi_x3.4-1968", "ascii", "cp1252", "cp819", "csisolatin1", "ibm819", "iso-8859-1", "iso-ir-100",
         "iso8859-1", "iso88591", "iso_8859-1", "iso_8859-1:1987", "l1", "latin1", "us-ascii",
         "windows-1252", "x-cp1252"), "cp1252"),
    **dict.fromkeys(
        ("cp1254", "csisolatin5", "iso-8859-9", "iso-ir-148", "iso8859-9", "iso88599", "iso_8859-9",
         "iso_8859-9:1989", "l5", "latin5", "windows-1254", "x-cp1254"), "cp1254"),
    **dict.fromkeys(
        ("dos-874", "iso-8859-11", "iso8859-11", "iso885911", "tis-620", "windows-874"), "cp874"),
    **dict.fromkeys(
        ("chinese", "csgb2312", "csiso58gb231280", "gb2312", "gb_2312", "gb_2312-80", "gbk", "iso-ir-58",
         "x-gbk", "gb18030"), "gb18030"),
    **dict.fromkeys(
        ("csshiftjis", "ms932", "ms_kanji", "shift-jis", "shift_jis", "sjis", "windows-31j", "x-sjis"),
        "cp932"),
    **dict.fromkeys(
        ("cseuckr", "csksc56011987", "euc-kr", "iso-ir-149", "korean", "ks_c_5601-1987", "ks_c_5601-1989",
         "ksc5601", "ksc_5601", "windows-949"), "cp949"),
    **dict.fromkeys(("big5", "big5-hkscs", "cn-big5", "csbig5", "x-x-big5"), "big5hkscs"),
    **dict.fromkeys(("unicode-1-1-utf-8", "unicode11utf8", "unicode20utf8", "utf-8", "utf8",
                     "x-unicode20utf8"), "utf-8"),
    **dict.fromkeys(("csunicode", "iso-10646-ucs-2", "ucs-2", "unicode", "unicodefeff", "utf-16",
                     "utf-16le"), "utf-16-le"),
    **dict.fromkeys(("unicodefffe", "utf-16be"), "utf-16-be"),
    "x-user-defined": "cp1252",
}


def _c1_as_is(error):
    """windows-1252 as browsers decode it: the five bytes Python's codec
    leaves undefined stand for the C1 controls of the same number."""
    bad = error.object[error.start:error.end]
    return "".join(map(chr, bad)), error.end


codecs.register_error("vyr-web-c1", _c1_as_is)


def known_encoding(label):
    """The Python codec for an encoding label, or None for a label that names
    no text encoding."""
    label = label.strip().lower()
    if label in _WEB_LABELS:
        return _WEB_LABELS[label]
    try:
        info = codecs.lookup(label)
    except LookupError:
        return None
    if not getattr(info, "_is_text_encoding", True):
        return None
    return info.name


def _decode(data, codec):
    if codec == "cp1252":
        return data.decode(codec, "vyr-web-c1")
    return data.decode(codec, "replace")


# ---------------------------------------------------------------- the <meta> prescan

_SPACE = b"\t\n\x0c\r "


def _attribute(data, i):
    """(name, value, next position) of the attribute at `i`, or (None, None,
    position of the ">" or the end) when the tag ends first."""
    n = len(data)
    while i < n and (data[i] in _SPACE or data[i] == 0x2F):
        i += 1
    if i >= n or data[i] == 0x3E:
        return None, None, i
    start = i
    while i < n and not (data[i] in _SPACE or data[i] in b"/>=") or (i == start and i < n and data[i] == 0x3D):
        i += 1
    name = data[start:i].lower()
    while i < n and data[i] in _SPACE:
        i += 1
    if i >= n or data[i] != 0x3D:
        return name, b"", i
    i += 1
    while i < n and data[i] in _SPACE:
        i += 1
    if i < n and data[i] in b"\"'":
        quote = data[i]
        end = data.find(bytes([quote]), i + 1)
        if end < 0:
            return name, data[i + 1:].lower(), n
        return name, data[i + 1:end].lower(), end + 1
    start = i
    while i < n and data[i] not in _SPACE and data[i] != 0x3E:
        i += 1
    return name, data[start:i].lower(), i


def _charset_in_content(content):
    """The encoding named by a `content` attribute such as
    "text/html; charset=latin1", or None."""
    i = 0
    while True:
        i = content.find(b"charset", i)
        if i < 0:
            return None
        i += len(b"charset")
        while i < len(content) and content[i] in _SPACE:
            i += 1
        if i < len(content) and content[i] == 0x3D:
            break
    i += 1
    while i < len(content) and content[i] in _SPACE:
        i += 1
    if i < len(content) and content[i] in b"\"'":
        end = content.find(bytes([content[i]]), i + 1)
        return content[i + 1:end] if end >= 0 else None
    end = i
    while end < len(content) and content[end] not in _SPACE and content[end] != 0x3B:
        end += 1
    return content[i:end] or None


def _meta_charset(data, i):
    """The encoding label a <meta> element starting its attributes at `i`
    declares, or None; and where the tag ends."""
    seen = set()
    http_equiv = False
    label = None
    need_pragma = None
    while True:
        name, value, i = _attribute(data, i)
        if name is None:
            break
        if name in seen:
            continue
        seen.add(name)
        if name == b"http-equiv":
            http_equiv = value == b"content-type"
        elif name == b"content" and label is None:
            found = _charset_in_content(value)
            if found is not None:
                label, need_pragma = found, True
        elif name == b"charset":
            label, need_pragma = value, False
    if label is None or (need_pragma and not http_equiv):
        return None, i
    return label, i


def prescan(data):
    """The encoding label that a <meta> element in the first 1024 bytes of
    `data` declares, or None."""
    data = data[:PRESCAN_BYTES]
    n = len(data)
    i = 0
    while i < n:
        if data.startswith(b"<!--", i):
            end = data.find(b"-->", i + 2)
            if end < 0:
                return None
            i = end + 3
        elif data[i:i + 5].lower() == b"<meta" and i + 5 < n and (data[i + 5] in _SPACE or data[i + 5] == 0x2F):
            label, i = _meta_charset(data, i + 6)
            if label is not None:
                codec = known_encoding(label.decode("ascii", "replace"))
                if codec is not None:
                    # A page cannot declare itself UTF-16 in a tag that
                    # reads as ASCII: such a declaration means UTF-8.
                    return "utf-8" if codec.startswith("utf-16") else codec
        elif data[i] == 0x3C and i + 1 < n and (chr(data[i + 1]).isalpha() and data[i + 1] < 0x80 or (
                data[i + 1] == 0x2F and i + 2 < n and chr(data[i + 2]).isalpha() and data[i + 2] < 0x80)):
            i += 1
            while i < n and data[i] not in _SPACE and data[i] != 0x3E:
                i += 1
            while True:
                name, _, i = _attribute(data, i)
                if name is None:
                    break
        elif data.startswith((b"<!", b"</", b"<?"), i):
            end = data.find(b">", i + 2)
            if end < 0:
                return None
            i = end + 1
        else:
            i += 1
    return None


# ---------------------------------------------------------------- decoding

# UTF-32 LE before UTF-16 LE: its mark begins with the other's.
BOMS = ((codecs.BOM_UTF8, "utf-8"), (codecs.BOM_UTF32_LE, "utf-32-le"), (codecs.BOM_UTF32_BE, "utf-32-be"),
        (codecs.BOM_UTF16_BE, "utf-16-be"), (codecs.BOM_UTF16_LE, "utf-16-le"))


def split_bom(data):
    """(codec, bytes after the mark) for data that opens with a byte order
    mark, else (None, data)."""
    for bom, codec in BOMS:
        if data.startswith(bom):
            return codec, data[len(bom):]
    return None, data


def detect(data):
    """The encoding of a page that declares none and is not valid UTF-8: the
    guess of charset-normalizer, else windows-1252 (what browsers assume for
    such pages). Among guesses that read the bytes equally well, windows-1252
    wins: short Western text reads as well in several single-byte encodings,
    and it is by far the most common of them on the web."""
    try:
        import charset_normalizer
    except ImportError:
        return "cp1252"
    matches = list(charset_normalizer.from_bytes(data))
    if not matches:
        return "cp1252"
    best = matches[0]
    for m in matches:
        if m.encoding == "cp1252" and m.chaos <= best.chaos and m.coherence >= best.coherence:
            return "cp1252"
    return known_encoding(best.encoding) or "cp1252"


def decode_html(data, forced=None, declared=None):
    """The text of the HTML page `data`: decoded as `forced` (a label) when
    given; else by its byte order mark, the charset label `declared` by the
    transport (an HTTP Content-Type), its <meta> charset or the guess of
    detect(). Bytes the encoding cannot decode become U+FFFD."""
    if forced is not None:
        codec = known_encoding(forced)
        found, rest = split_bom(data)
        return _decode(rest if found == codec else data, codec)
    codec, rest = split_bom(data)
    if codec is not None:
        return _decode(rest, codec)
    codec = known_encoding(declared) if declared else None
    if codec is None:
        codec = prescan(data)
    if codec is None:
        try:
            return data.decode("utf-8")
        except UnicodeDecodeError:
            codec = detect(data)
    return _decode(data, codec)
