"""What to tell the user about "@end" lines that migrate-syntax cannot
convert: those that close a block which takes no closer today (a section, a
callout, a table, ...). Such a line stays after migration and the parser
then rejects it, so the user has to edit it by hand."""

CONTAINERS = ("skill", "scenario", "artifact_skill")


def _directive_name(stripped):
    name = stripped[1:]
    for i, c in enumerate(name):
        if c.isspace() or c in ":[":
            return name[:i]
    return name


def surplus_end_lines(text):
    """1-based numbers of the lines of `text` that are "@end"."""
    return [n for n, line in enumerate(text.split("\n"), 1) if line.strip() == "@end"]


def advice(text, line_no):
    """What to change by hand for the "@end" on line `line_no` of `text`."""
    lines = text.split("\n")
    for n in range(line_no - 1, 0, -1):
        stripped = lines[n - 1].strip()
        if stripped.startswith("@") and not stripped.startswith("@/") and stripped != "@end":
            name = _directive_name(stripped)
            if name and name not in CONTAINERS:
                return (f"line {line_no}: \"@end\" closes the @{name} of line {n}, which takes no closer: "
                        f"delete line {line_no} by hand (the @{name} now ends at its first blank line or "
                        f"\"@\" line)")
            break
    return f"line {line_no}: \"@end\" closes no open block: delete line {line_no} by hand"
