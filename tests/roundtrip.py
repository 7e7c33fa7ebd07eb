"""Comparing documents across a VYR write and read: spans are left out, and
literal text is compared joined, since the parser starts a new Text at every
escaped markup character."""

import json

import tolvane


def canonical(node):
    """A JSON IR tree without spans, adjacent Text inlines joined and empty
    ones dropped."""
    if isinstance(node, list):
        out = []
        for v in node:
            v = canonical(v)
            if isinstance(v, dict) and v.get("type") == "Text":
                if not v["text"]:
                    continue
                if out and isinstance(out[-1], dict) and out[-1].get("type") == "Text":
                    out[-1] = {"type": "Text", "text": out[-1]["text"] + v["text"]}
                    continue
            out.append(v)
        return out
    if isinstance(node, dict):
        return {k: canonical(v) for k, v in node.items() if k != "span"}
    return node


def without_spans(node):
    if isinstance(node, list):
        return [without_spans(v) for v in node]
    if isinstance(node, dict):
        return {k: without_spans(v) for k, v in node.items() if k != "span"}
    return node


def round_trip(json_ir):
    """(written VYR source, the document read back from it) for a JSON IR text."""
    source = tolvane.render(json_ir, "vyr")
    return source, json.loads(tolvane.parse(source))


_KIND_KEYS = {"type", "skill_type", "block_type", "callout_type"}
# The look-alikes an attribute value is written with for "," and "]".
_LOOK_ALIKES = str.maketrans({"\u201a": ",", "\uff3d": "]", "\uff1d": "=", "\uff5c": "|"})


def characters(node, out=None):
    """Every character of every string in a JSON IR tree (kind names and white
    space aside), as a multiset, for checking that no text was dropped."""
    import collections

    out = collections.Counter() if out is None else out
    if isinstance(node, list):
        for v in node:
            characters(v, out)
    elif isinstance(node, dict):
        for k, v in node.items():
            if isinstance(v, str) and k in _KIND_KEYS:
                continue
            if isinstance(k, str) and isinstance(v, str) and node is not None:
                pass
            characters(v, out)
        if "pairs" in node and isinstance(node["pairs"], dict):
            for k in node["pairs"]:
                characters(k, out)
    elif isinstance(node, str):
        out.update(c for c in node.translate(_LOOK_ALIKES) if not c.isspace())
    return out


def lost_characters(before, after):
    """Characters of `before` that `after` no longer holds."""
    return characters(before) - characters(after)
