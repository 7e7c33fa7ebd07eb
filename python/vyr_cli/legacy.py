"""What to tell the user about "@end" lines that migrate-syntax cannot
convert: those that close a block which takes no closer today (a section, a
callout, a table, ...). Such a line stays after migration and the parser
then rejects it, so the user has to edit it by hand."""

import re

CONTAINERS = ("skill", "scenario", "artifact_skill")

# A line that is "@end" once trimmed (white space other than line feeds).
END_LINE = re.compile(r"^[^\S\n]*@end[^\S\n]*$", re.M)


def _directive_name(stripped):
    name = stripped[1:]
    for i, c in enumerate(name):
        if c.isspace() or c in ":[":
            return name[:i]
    return name


def surplus_end_lines(text):
    """(line number from 1, offset of the line) of every "@end" line of
    `text`, found without splitting the text into lines."""
    if "@end" not in text:  # the usual case, found at memory speed
        return []
    found = []
    line, counted = 1, 0
    for match in END_LINE.finditer(text):
        line += text.count("\n", counted, match.start())
        counted = match.start()
        found.append((line, match.start()))
    return found


def advice(text, line_no, offset):
    """What to change by hand for the "@end" line `line_no`, which starts at
    `offset` in `text`. Looks back only to the nearest line that starts with
    "@", so that advice for every "@end" of a text takes linear time."""
    end = offset
    while end > 0:
        start = text.rfind("\n", 0, end - 1) + 1
        stripped = text[start:end].strip()
        if stripped.startswith("@"):
            if not stripped.startswith("@/") and stripped != "@end":
                name = _directive_name(stripped)
                if name and name not in CONTAINERS:
                    n = line_no - text.count("\n", start, offset)
                    return (f"line {line_no}: \"@end\" closes the @{name} of line {n}, which takes no closer: "
                            f"delete line {line_no} by hand (the @{name} now ends at its first blank line or "
                            f"\"@\" line)")
            break
        end = start
    return f"line {line_no}: \"@end\" closes no open block: delete line {line_no} by hand"
