"""What a newcomer reads: `vyr help CMD` and every command's --help (a
description, examples that really parse, the exit codes), and the lint hints
about directive names and callout types the parser reads differently than
they look."""

import json
import os
import re
import shlex
import shutil
import subprocess
import sys

import pytest
import tolvane

from conftest import EXAMPLES

from vyr_cli.help_text import HELP
from vyr_cli.main import build_parser


def _subparsers():
    parser = build_parser()
    action = next(a for a in parser._actions if a.dest == "command")
    return parser, action.choices


def test_every_command_has_description_examples_and_exit_codes():
    _, commands = _subparsers()
    missing = sorted(set(commands) - set(HELP))
    assert not missing, f"commands without help texts in vyr_cli/help_text.py: {missing}"
    for name, sub in commands.items():
        text = sub.format_help()
        assert sub.description, name
        assert "examples:" in text and "exit status:" in text, name
        assert 2 <= len(HELP[name]["examples"]) <= 3, name
        codes = [code for code, _ in HELP[name]["exit"]]
        assert codes[0] == 0 and 2 in codes, name
        assert codes == sorted(codes), name


HELP_EXAMPLES = [(name, example) for name, entry in HELP.items() for example, _ in entry["examples"]]


def command_lines(example):
    """The vyr command lines of an example: each part of a pipe, without the
    shell's input redirection."""
    return [shlex.split(part.split(" < ")[0]) for part in example.split(" | ")]


@pytest.mark.parametrize("name, example", HELP_EXAMPLES)
def test_examples_parse(name, example):
    lines = command_lines(example)
    assert any(words[1] == name for words in lines)
    for words in lines:
        assert words[0] == "vyr"
        args = build_parser().parse_args(words[1:])
        assert callable(args.run)


@pytest.mark.parametrize(
    "args, code, expect",
    [
        (["help", "compile"], 0, ["usage: vyr compile", "examples:", "exit status:", "vyr compile examples/"]),
        (["help"], 0, ["usage: vyr", "migrate-syntax", "vyr help CMD"]),
        (["compile", "--help"], 0, ["examples:", "exit status:"]),
        (["help", "help"], 0, ["usage: vyr help"]),
    ],
)
def test_help_command(vyr, args, code, expect):
    proc = vyr(*args, check=code)
    for text in expect:
        assert text in proc.stdout


def test_help_unknown_command(vyr):
    proc = vyr("help", "complie", check=2)
    assert "vyr: error: no command 'complie'" in proc.stderr
    assert "compile" in proc.stderr


@pytest.mark.no_asan  # some forty interpreter starts; the commands' code is covered elsewhere
def test_examples_run(tmp_path):
    """Every example does what it says when run by a shell, in order, in a
    folder holding the files they name."""
    bin_dir = tmp_path / "bin"
    bin_dir.mkdir()
    wrapper = bin_dir / "vyr"
    # The sanitized run preloads its runtime into Python processes only.
    wrapper.write_text('#!/bin/sh\n[ -z "$VYR_ASAN_RUNTIME" ] || export LD_PRELOAD="$VYR_ASAN_RUNTIME"\n'
                       f'exec "{sys.executable}" -m vyr_cli "$@"\n')
    wrapper.chmod(0o755)
    work = tmp_path / "work"
    shutil.copytree(EXAMPLES, work / "examples")
    skill = (EXAMPLES / "deploy-skill.vyr").read_text(encoding="utf-8")
    notes = (EXAMPLES / "field-notes.vyr").read_text(encoding="utf-8")
    for name, text in [("notes.vyr", notes), ("skill.vyr", skill), ("old.vyr", "@skill\n@step\nGo.\n@end\n@end\n"),
                       ("docs/a.vyr", notes), ("skills/b.vyr", skill), ("README.md", "# Read me\n\nText.\n"),
                       ("article.html", "<main><h1>T</h1><p>Body.</p></main>"),
                       ("page.html", "<p>Page.</p>"), ("page.json", tolvane.parse(notes)),
                       ("myskill/SKILL.md", "---\nname: myskill\ndescription: An example.\n---\n# My skill\n")]:
        (work / name).parent.mkdir(exist_ok=True)
        (work / name).write_text(text, encoding="utf-8")
    env = dict(os.environ, PATH=f"{bin_dir}{os.pathsep}{os.environ['PATH']}",
               PYTHONPATH=os.pathsep.join(sys.path))
    for name, example in HELP_EXAMPLES:
        if HELP[name].get("serves"):
            continue  # a server runs until it is stopped
        # Examples that read standard input get a skill there.
        script = f"set -o pipefail; {{ {example} ; }} < skill.vyr"
        proc = subprocess.run(["bash", "-c", script], cwd=work, env=env, capture_output=True, text=True)
        assert proc.returncode in (0, 1), (example, proc.stdout[-500:], proc.stderr[-2000:])
        assert "Traceback" not in proc.stderr, example


# ------------------------------------------------------------ lint hints

HINT_CASES = [
    # (source, expected (line, check, text in message) or none)
    ("@stpe: Build\n", [(1, "UnknownDirective", '"@step"')]),
    ("@note: careful\nText.\n", [(1, "UnknownDirective", '"@callout[type=note]"')]),
    ("@warn Mind\n", [(1, "UnknownDirective", '"@callout[type=warning]"')]),
    ("@Claim: x\n", [(1, "UnknownDirective", '"@claim"')]),
    ("@xyzzy\n", [(1, "UnknownDirective", "is read as text")]),
    ("@callout[type=warn]\nx\n", [(1, "UnknownCalloutType", '"warning"')]),
    ("@callout[type=Warning]\nx\n", [(1, "UnknownCalloutType", '"warning"')]),
    ("@callout[id=a, type='hint']\nx\n", [(1, "UnknownCalloutType", '"hint"')]),
    ("> @claimm: x\n", [(1, "UnknownDirective", '"@claim"')]),
    ("@skill\n@stpe: x\n@/skill\n", [(2, "UnknownDirective", 'inside @skill is read as text; did you mean "@step"')]),
    ("@skill\n@callout[type=tip]\nx\n@/skill\n", [(2, "DirectiveInSkill", "read as a line of its text")]),
    ("@callout[type=warning]: Staging only\nx\n", [(1, "IgnoredText", '"@callout" on its line is not kept')]),
    ("@code[lang=sh] build it\nmake\n", [(1, "IgnoredText", '"@code"')]),
    ("@skill\n@step: a\n@/skil\n", [(3, "UnknownDirective", 'ends it here; did you mean "@/skill"')]),
    ("text\n\n@/step\n", [(3, "UnknownDirective", "closes nothing")]),
    # Nothing to say: every known directive and callout type, references,
    # code, prose that merely contains "@".
    ("@callout[type=tip]\nx\n\n@callout[type=note]:\ny\n\n@callout\nz\n", []),
    ("@ref[intro] explains this.\n", []),
    ("```\n@notadirective\n```\n", []),
    ("@code[lang=sh]\necho hi\n", []),
    ("Mail jane@example.com at 10 @ noon.\n", []),
    ("@ 10:00 we meet.\n", []),
    ("@skill[name=a]: A\n@scenario\n@step: s\n@/scenario\n@verify\nok\n@/skill\n", []),
    ("@section Intro\nText.\n\n@claim: c\n\n@table\n| a |\n\n@figure[src=x.png]\n", []),
]


@pytest.mark.parametrize("source, expected", HINT_CASES)
def test_lint_hints(vyr, tmp_path, source, expected):
    path = tmp_path / "doc.vyr"
    path.write_text("#title: T\n\n" + source, encoding="utf-8")
    from vyr_cli.suggest import HINT_RULES

    proc = vyr("lint", path)
    hint_lines = [line for line in proc.stdout.splitlines()
                  if re.match(rf"{re.escape(str(path))}:\d+:\d+: Low VYR1\d\d: ", line)]
    assert len(hint_lines) == len(expected), proc.stdout
    for line, (number, check, text) in zip(hint_lines, expected):
        assert re.match(rf"{re.escape(str(path))}:{number + 2}:\d+: Low {HINT_RULES[check]}: ", line), line
        assert text in line, line
    summary = proc.stdout.splitlines()[-1]
    assert f"{len(expected)} Low" in summary


@pytest.mark.parametrize("fmt", ["json", "sarif", "github"])
def test_lint_hints_are_findings_in_every_format(vyr, tmp_path, fmt):
    """Hints are Low findings of their own rules, in every output format, at
    the "@" of their line; they leave the exit status and lint() as they are."""
    import tolvane

    source = "#title: T\n\n  @stpe: Build\n"
    path = tmp_path / "doc.vyr"
    path.write_text(source, encoding="utf-8")
    proc = vyr("lint", "--format", fmt, "--no-config", path, check=0)
    assert proc.stderr == ""
    if fmt == "json":
        [hint] = json.loads(proc.stdout)["findings"]
        assert (hint["rule_id"], hint["severity"], hint["line"], hint["column"]) == ("VYR101", "Low", 3, 3)
    assert 'did you mean \\"@step\\"' in proc.stdout if fmt != "github" else 'did you mean "@step"' in proc.stdout
    assert "stpe" not in tolvane.lint(source)
