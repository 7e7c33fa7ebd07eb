"""Small builders for documents in JSON IR, so that writer tests can state
exactly the tree they render (including what the VYR parser never builds,
such as line breaks). A plain str wherever an inline run is expected stands
for one Text inline; `doc(...)` returns the JSON text for `tolvane.render`.
"""

import json


def run(x):
    if x is None:
        return None
    if isinstance(x, str):
        return [T(x)] if x else []
    if isinstance(x, dict):
        return [x]
    return _inlines(x)


# ---------------------------------------------------------------- inlines

def T(text):
    return {"type": "Text", "text": text}


def Em(*content):
    return {"type": "Emphasis", "content": _inlines(content)}


def St(*content):
    return {"type": "Strong", "content": _inlines(content)}


def Code(code):
    return {"type": "InlineCode", "code": code}


def Link(url, *text):
    return {"type": "Link", "text": _inlines(text), "url": url}


def Img(alt, src):
    return {"type": "Image", "alt": alt, "src": src}


def Ref(target):
    return {"type": "Reference", "target": target}


def Fn(*content):
    return {"type": "Footnote", "content": _inlines(content)}


SOFT = {"type": "SoftBreak"}
HARD = {"type": "HardBreak"}


def _inlines(items):
    out = []
    for i in items:
        out.extend(run(i))
    return out


# ---------------------------------------------------------------- blocks

def attrs(id=None, **pairs):
    return {"id": id, "pairs": dict(sorted(pairs.items()))}


def _block(kind):
    return {"kind": kind, "span": {"start": 0, "end": 0}}


def section(title, *children, id=None, **pairs):
    return _block({"type": "Section", "attrs": attrs(id, **pairs), "title": run(title), "children": list(children)})


def para(*content):
    return _block({"type": "Paragraph", "content": _inlines(content)})


def semantic(block_type, content, title=None, id=None, **pairs):
    return _block({"type": "SemanticBlock", "block_type": block_type, "attrs": attrs(id, **pairs),
                   "title": run(title), "content": run(content)})


def callout(callout_type, content, id=None, **pairs):
    return _block({"type": "Callout", "callout_type": callout_type, "attrs": attrs(id, **pairs),
                   "content": run(content)})


def table(headers, rows, caption=None, id=None, **pairs):
    return _block({"type": "Table", "attrs": attrs(id, **pairs), "caption": run(caption),
                   "headers": [run(h) for h in headers], "rows": [[run(c) for c in r] for r in rows]})


def _media(kind, src, caption, id, pairs, meta):
    return _block({"type": kind, "attrs": attrs(id, **pairs), "caption": run(caption), "src": src,
                   "meta": {k: v for k, v in meta.items() if v is not None}})


def figure(src, caption=None, id=None, pairs=None, **meta):
    return _media("Figure", src, caption, id, pairs or {}, meta)


def audio(src, caption=None, id=None, pairs=None, **meta):
    return _media("Audio", src, caption, id, pairs or {}, meta)


def video(src, caption=None, id=None, pairs=None, **meta):
    return _media("Video", src, caption, id, pairs or {}, meta)


def code(text, lang=None, id=None, **pairs):
    return _block({"type": "CodeBlock", "lang": lang, "attrs": attrs(id, **pairs), "code": text})


def quote(*blocks):
    return _block({"type": "BlockQuote", "content": list(blocks)})


def item(content, *children):
    return {"content": run(content), "children": list(children)}


def _list(ordered, items):
    return _block({"type": "List", "ordered": ordered,
                   "items": [i if isinstance(i, dict) and "children" in i else item(i) for i in items]})


def ul(*items):
    return _list(False, items)


def ol(*items):
    return _list(True, items)


def skill(skill_type, content=(), *children, title=None, id=None, **pairs):
    return _block({"type": "SkillBlock", "skill_type": skill_type, "attrs": attrs(id, **pairs),
                   "title": run(title), "content": run(content), "children": list(children)})


def hr():
    return _block({"type": "ThematicBreak"})


def doc(*blocks, **metadata):
    return json.dumps({"metadata": dict(sorted(metadata.items())), "blocks": list(blocks)})


def kinds(node, found=None):
    """Every "type", "skill_type", "block_type" and "callout_type" value in a
    JSON IR tree (as parsed by json.loads)."""
    found = set() if found is None else found
    if isinstance(node, dict):
        for key in ("type", "skill_type", "block_type", "callout_type"):
            if isinstance(node.get(key), str):
                found.add(node[key])
        for value in node.values():
            kinds(value, found)
    elif isinstance(node, list):
        for value in node:
            kinds(value, found)
    return found
