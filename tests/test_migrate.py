"""migrate_syntax: legacy "@end" closers rewritten to v2, line by line."""

import json

import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

import tolvane


@pytest.mark.parametrize("source, expected", [
    ("", ""),
    ("@skill\n@step\nDo it.\n@end\n@end\n", "@skill\n@step\nDo it.\n@/skill\n"),
    ("@skill\n@scenario\n@step\nx\n@end\n  @end\n@end", "@skill\n@scenario\n@step\nx\n  @/scenario\n@/skill"),
    ("@artifact_skill\n@end\n", "@artifact_skill\n@/artifact_skill\n"),
    # A lone "@end" with nothing open, or one closing an unknown directive.
    ("@end\n", "@end\n"),
    ("@callout\nx\n@end\n", "@callout\nx\n@end\n"),
    # Names are read up to "[", ":" or white space; "@/skill" and "@ skill"
    # push nothing, and a closer does not pop.
    ("@skill[name=a]: Title\n@end\n", "@skill[name=a]: Title\n@/skill\n"),
    ("@skill:T\n@end\n", "@skill:T\n@/skill\n"),
    ("@skill\tx\n@end\n", "@skill\tx\n@/skill\n"),
    ("@/skill\n@end\n", "@/skill\n@end\n"),
    ("@ skill\n@end\n", "@ skill\n@end\n"),
    ("@skills\n@end\n", "@skills\n@end\n"),
    ("@Skill\n@end\n", "@Skill\n@end\n"),
    # Unknown names push nothing, so "@end" pops whatever is on top.
    ("@skill\n@callout\n@end\n", "@skill\n@callout\n@/skill\n"),
    # Trailing white space and CR of an "@end" line are dropped; the leading
    # white space is kept.
    ("@skill\r\n \t@end \r\n", "@skill\r\n \t@/skill\n"),
    ("@skill\n\u3000@end\u00a0\n", "@skill\n\u3000@/skill\n"),
    # A leaf's "@end" vanishes with its line feed; the last line keeps the
    # line feed of the line before it.
    ("@skill\n@step\nx\n@end", "@skill\n@step\nx\n"),
    ("@step\n@end", "@step\n"),
    ("@step\n\n@end\n\n", "@step\n\n\n"),
    # Surplus "@end" lines stay (and the parser then rejects them).
    ("@skill\n@end\n@end\n", "@skill\n@/skill\n@end\n"),
    # Every leaf name pushes a leaf marker.
    ("@skill\n" + "".join(f"@{n}\n@end\n" for n in [
        "step", "tool", "verify", "export", "example", "binding", "precondition", "input_schema",
        "output_contract", "decision", "fallback", "red_flag", "template", "generate"]) + "@end\n",
     "@skill\n" + "".join(f"@{n}\n" for n in [
         "step", "tool", "verify", "export", "example", "binding", "precondition", "input_schema",
         "output_contract", "decision", "fallback", "red_flag", "template", "generate"]) + "@/skill\n"),
])
def test_migration(source, expected):
    assert tolvane.migrate_syntax(source) == expected
    assert tolvane.migrate_syntax(source=source) == expected


def test_v2_source_is_returned_unchanged():
    source = "#title: x\r\n\r\n@skill[name=a]\r\n@step\r\nGo \u00e9\r\n@/skill\r\n  trailing  "
    assert tolvane.migrate_syntax(source) == source


def test_migrated_v1_skill_parses_like_its_v2_form():
    v1 = "@skill[name=deploy]: Deploy\nShip.\n@step: Build\nRun make.\n@end\n@verify\nCheck.\n@end\n@end\n"
    v2 = "@skill[name=deploy]: Deploy\nShip.\n@step: Build\nRun make.\n@verify\nCheck.\n@/skill\n"
    migrated = tolvane.migrate_syntax(v1)
    assert migrated == v2
    assert tolvane.hash_skill(migrated) == tolvane.hash_skill(v2)
    assert json.loads(tolvane.parse(migrated))["blocks"][0]["kind"]["skill_type"] == "Skill"


LEAVES = {"step", "tool", "verify", "export", "example", "binding", "precondition", "input_schema",
          "output_contract", "decision", "fallback", "red_flag", "template", "generate"}


def reference(source):
    """The rewrite, restated plainly (ASCII white space only)."""
    if not source:
        return ""
    lines = source.split("\n")
    final = source.endswith("\n")
    if final:
        lines.pop()
    out, stack = [], []
    for n, line in enumerate(lines):
        end = "\n" if final or n < len(lines) - 1 else ""
        left = line.lstrip()
        if left.rstrip() == "@end" and stack:
            marker = stack.pop()
            if marker != "leaf":
                out.append(line[:len(line) - len(left)] + "@/" + marker + end)
            continue
        if len(left) > 1 and left[0] == "@" and left[1] != "/":
            name = left[1:]
            for i, c in enumerate(name):
                if c in ":[" or c.isspace():
                    name = name[:i]
                    break
            if name in ("skill", "scenario", "artifact_skill"):
                stack.append(name)
            elif name in LEAVES:
                stack.append("leaf")
        out.append(line + end)
    return "".join(out)


LINES = st.sampled_from([
    "@skill", "@skill[name=x]: T", "@scenario", "@artifact_skill", "@step", "@verify: V", "@red_flag",
    "@callout", "@/skill", "@end", "  @end", "@end\r", "@end  ", "text", "", "\r", " @step", "@", "@@end",
    "@template[a]", "\t@decision:x",
])


@settings(max_examples=300, deadline=None)
@given(st.lists(LINES, max_size=14), st.booleans())
def test_properties(lines, final_line_feed):
    source = "\n".join(lines) + ("\n" if final_line_feed and lines else "")
    out = tolvane.migrate_syntax(source)
    assert out == reference(source)
    # Any text without "@end" lines is a fixed point, so output without
    # surplus "@end" lines migrates to itself.
    if not any(line.strip() == "@end" for line in source.split("\n")):
        assert out == source
    if not any(line.strip() == "@end" for line in out.split("\n")):
        assert tolvane.migrate_syntax(out) == out
