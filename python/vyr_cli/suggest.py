"""Hints for `vyr lint` about what the parser reads silently in another way
than the writer meant: a line that starts like a directive but names none
("@stpe: Build", "@note: ...") is running text; a callout whose type is not
one of the four ("@callout[type=warn]") is a note; the text after
"@callout:" or "@code:" on the same line is dropped; a directive other than
a skill element inside @skill ... @/skill is a line of the skill's text.

This works on the source lines, not on the parsed tree, so that each hint
can name its line. It follows the line grammar closely enough for hints (it
knows fences, quotes and skill containers) without being a second parser.
"""

import difflib
import re

SEMANTIC = ("claim", "evidence", "definition", "theorem", "assumption", "result", "conclusion",
            "requirement", "recommendation")
SKILL_CONTAINERS = ("skill", "scenario", "artifact_skill")
SKILL_LEAVES = ("step", "verify", "precondition", "output_contract", "decision", "tool", "fallback",
                "red_flag", "example", "input_schema", "template", "binding", "generate", "export")
OTHER = ("section", "callout", "code", "table", "figure", "audio", "video")
DIRECTIVES = SEMANTIC + SKILL_CONTAINERS + SKILL_LEAVES + OTHER
SKILL_NAMES = frozenset(SKILL_CONTAINERS + SKILL_LEAVES)
CALLOUT_TYPES = ("note", "warning", "info", "tip")

# What a mistyped name most likely meant. A callout type written as a
# directive ("@note:", "@warning:") means a callout of that type.
_CANDIDATES = {name: "@" + name for name in DIRECTIVES}
_CANDIDATES.update({t: f"@callout[type={t}]" for t in CALLOUT_TYPES})
_CLOSERS = {"/" + c: "@/" + c for c in SKILL_CONTAINERS}
_CALLOUT_NAMES = {t: t for t in CALLOUT_TYPES}

# Names that look like an identifier; "@" before anything else ("@ 10:00",
# "@@") is plainly not meant as a directive.
_NAME = re.compile(r"/?[A-Za-z_][A-Za-z0-9_.-]*")
_SPACE = re.compile(r"[\s:\[]")


def _closest(word, candidates):
    """The candidate `word` most likely meant, or None: an exact match in
    another letter case first, then difflib's closest above its cutoff."""
    lower = word.lower()
    if lower in candidates:
        return lower
    found = difflib.get_close_matches(lower, list(candidates), n=1, cutoff=0.6)
    return found[0] if found else None


def _did_you_mean(word, candidates):
    """'; did you mean "X"?' for the closest of `candidates` (a mapping from
    name to what to suggest), or nothing."""
    best = _closest(word, candidates)
    return f'; did you mean "{candidates[best]}"?' if best is not None else ""


def _name_of(text):
    """The directive name of a line that starts with "@": up to white space,
    ":" or "["."""
    end = _SPACE.search(text, 1)
    return text[1:end.start()] if end else text[1:]


def _callout_type(text, name):
    """The "type" attribute of a callout directive line, or None."""
    rest = text[1 + len(name):]
    if not rest.startswith("[") or "]" not in rest:
        return None
    value = None
    for part in rest[1:rest.index("]")].split(","):
        key, eq, val = part.partition("=")
        if eq and key.strip() == "type":
            val = val.strip()
            if len(val) >= 2 and val[0] == val[-1] and val[0] in "\"'":
                val = val[1:-1]
            value = val
    return value


# The only lines that matter here: those that start, after indentation, with
# "@", a fence or a quote marker. Finding them with one search keeps a large
# input from being split into millions of line strings.
_INTEREST = re.compile(r"^[^\S\n]*(?:@|```|>)[^\n]*", re.M)


def _lines_of_interest(source):
    """(1-based line number, line) for each line that matters, in order."""
    number, counted = 1, 0
    for m in _INTEREST.finditer(source):
        number += source.count("\n", counted, m.start())
        counted = m.start()
        yield number, m.group()


def _inline_text(text, name):
    """What follows the name, the attribute list and one ":" of a directive
    line: the title or caption, for the directives that have one."""
    rest = text[1 + len(name):]
    if rest.startswith("[") and "]" in rest:
        rest = rest[rest.index("]") + 1:]
    if rest.startswith(":"):
        rest = rest[1:]
    return rest.strip()


def _is_closing_fence(stripped):
    return stripped.startswith("```") and set(stripped.strip()) == {"`"}


def hints(source):
    """(line number, check, message) for every line the parser reads in
    another way than it looks: unknown directive names, unknown callout
    types, text after "@callout" or "@code" (which neither keeps), and
    directives that a skill container keeps as text."""
    out = []
    open_containers = []  # names of the skill containers the line is in
    in_fence = False
    for number, line in _lines_of_interest(source):
        text = line.strip()
        if in_fence:
            in_fence = not _is_closing_fence(text)
            continue
        if not open_containers and text.startswith("```"):
            in_fence = True
            continue
        # Quotes hold nested documents: look at the text inside them.
        while not open_containers and (text.startswith("> ") or text == ">"):
            text = text[1:].strip()
        if len(text) < 2 or text[0] != "@":
            continue
        name = _name_of(text)
        if not _NAME.fullmatch(name) or name in ("ref", "end"):
            continue  # "@ref[...]" is a reference; "@end" is refused by the parser itself
        if name.startswith("/"):
            target = name[1:]
            if target in open_containers:
                while open_containers.pop() != target:
                    pass
            elif open_containers:
                # A closer of another name ends every open container that it
                # does not name: here, all of them.
                out.append((number, "UnknownDirective",
                            f'"@{name}" does not close the open @{open_containers[-1]} but ends it here'
                            f'{_did_you_mean(name, _CLOSERS)}'))
                open_containers.clear()
            else:
                out.append((number, "UnknownDirective",
                            f'"@{name}" closes nothing and is read as text: only @skill, @scenario and '
                            f'@artifact_skill take a closer'
                            f'{"" if name in _CLOSERS else _did_you_mean(name, _CLOSERS)}'))
            continue
        if name in SKILL_NAMES:
            if name in SKILL_CONTAINERS:
                open_containers.append(name)
            continue
        if name in DIRECTIVES:
            if open_containers:
                out.append((number, "DirectiveInSkill",
                            f'"@{name}" inside @{open_containers[-1]} is read as a line of its text, '
                            f'not as a directive; only skill elements (@step, @verify, ...) nest there'))
            else:
                if name == "callout":
                    kind = _callout_type(text, name)
                    if kind is not None and kind not in CALLOUT_TYPES:
                        out.append((number, "UnknownCalloutType",
                                    f'unknown callout type "{kind}" is read as "note" (the types are note, '
                                    f'warning, info and tip){_did_you_mean(kind, _CALLOUT_NAMES)}'))
                if name in ("callout", "code") and _inline_text(text, name):
                    out.append((number, "IgnoredText",
                                f'the text after "@{name}" on its line is not kept: '
                                f'write it on the next line, in the body'))
            continue
        where = f" inside @{open_containers[-1]}" if open_containers else ""
        out.append((number, "UnknownDirective",
                    f'unknown directive "@{name}"{where} is read as text{_did_you_mean(name, _CANDIDATES)}'))
    return out


# The rule id of each hint, as the module's rule table lists it.
HINT_RULES = {"UnknownDirective": "VYR101", "DirectiveInSkill": "VYR102", "UnknownCalloutType": "VYR103",
              "IgnoredText": "VYR104"}


def hint_findings(path, source, rules):
    """The hints of `source` as findings of the file `path`: at the "@" of
    their line, with the severity and category of their rule in `rules`
    (the module's rule table by id)."""
    lines = source.split("\n")
    out = []
    for number, check, message in hints(source):
        rule = rules[HINT_RULES[check]]
        text = lines[number - 1].rstrip("\r") if number <= len(lines) else ""
        column = text.find("@") + 1 or 1
        out.append({"rule_id": rule["id"], "severity": rule["severity"], "category": rule["category"],
                    "message": message, "file": path, "line": number, "column": column, "end_line": number,
                    "end_column": len(text) + 1, "snippet": text.strip()[:160], "evidence": []})
    return out
