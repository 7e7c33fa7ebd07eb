"""What `vyr CMD --help` and `vyr help CMD` print beyond the argument list:
a description, a few examples to copy and the exit codes of each command.

The texts live here, in one table keyed by command name, so that the command
modules declare arguments only. `apply` dresses every registered subparser
with its entry and adds the `help` command itself.
"""

import argparse
import importlib

# Exit codes shared by every command (see vyr_cli.io); each entry below adds
# what makes a command reach them.
_USAGE = (2, "usage error: unknown option, missing argument")

HELP = {
    "parse": {
        "description": "Parse a VYR document and print its JSON IR: the document model "
        "(metadata and blocks, each with its byte span) as pretty-printed JSON. "
        "The JSON IR is what `vyr render` reads back.",
        "examples": [
            ("vyr parse examples/field-notes.vyr", "print the JSON IR of a document"),
            ("vyr parse notes.vyr -o notes.json", "write it to a file (atomically)"),
            ("vyr parse -", "read the source from standard input"),
        ],
        "exit": [
            (0, "the JSON IR was written"),
            _USAGE,
            (3, "the file cannot be read, is not UTF-8, or uses the legacy @end syntax "
                "(run `vyr migrate-syntax` first)"),
        ],
    },
    "compile": {
        "description": "Compile a VYR document to HTML, Markdown, one of the five LML variants "
        "(compact text for language models) or JSON IR. `-f md` is short for `-f markdown`; "
        "`-f json` prints what `vyr parse` prints.",
        "examples": [
            ("vyr compile examples/field-notes.vyr -f html -o notes.html", "a standalone HTML page"),
            ("vyr compile examples/deploy-skill.vyr -f lml-compact", "the skill in its most compact LML form"),
            ("vyr compile notes.vyr -f md", "Markdown on standard output"),
        ],
        "exit": [
            (0, "the output was written"),
            _USAGE,
            (3, "the file cannot be read, is not UTF-8, or uses the legacy @end syntax"),
        ],
    },
    "render": {
        "description": "Render JSON IR (from `vyr parse`, `vyr import`, `vyr infer --json` or built by "
        "hand) to an output format. docs/json-ir.schema.json describes what is accepted.",
        "examples": [
            ("vyr render page.json -f html -o page.html", "JSON IR to an HTML page"),
            ("vyr import page.html | vyr render - -f lml", "an HTML page to LML, through a pipe"),
        ],
        "exit": [
            (0, "the output was written"),
            _USAGE,
            (3, "the file cannot be read or is not valid JSON IR (the message gives line and column)"),
        ],
    },
    "import": {
        "description": "Import an HTML page, a Markdown file or a SKILL.md file into the document model "
        "and print it as JSON IR, or render it straight to a format with -f. The input kind comes "
        "from the file name (*.html, *.md, SKILL.md) unless --from names it; standard input needs --from.",
        "examples": [
            ("vyr import article.html --strip-chrome", "keep only the main content of a web page"),
            ("vyr import README.md -f lml", "Markdown to LML in one step"),
            ("vyr import - --from skill-md", "a SKILL.md file from standard input"),
        ],
        "exit": [
            (0, "the result was written"),
            (2, "usage error, the input kind cannot be told from the name, or --strip-chrome on non-HTML input"),
            (3, "the file cannot be read or is not UTF-8"),
        ],
    },
    "lint": {
        "description": "Run the ten structural checks (claims without evidence, broken references, "
        "duplicate ids, empty sections, malformed tables, ...) on VYR documents; a folder stands "
        "for every *.vyr file below it. Besides the checks, lint "
        "warns about what the parser reads silently in another way than it looks: lines that look "
        "like directives but name none (`@stpe:`, `@note:`), unknown callout types, text after "
        "`@callout:` on its line, directives inside a skill; and suggests the name probably meant. "
        "Skills (a SKILL.md file, a folder holding one, or skill folders below a folder) get the "
        "Agent Skills format checks of the whole skill folder instead. Every finding is one line "
        "`path:line:col: severity rule: message`; --format json gives the findings JSON of "
        "docs/findings-format.md, sarif and github the CI forms. The skill rules are listed below.",
        "examples": [
            ("vyr lint examples/deploy-skill.vyr", "one line per problem and a summary"),
            ("vyr lint myskill/", "the format checks of a skill folder (front matter, name, links, ...)"),
            ("vyr lint docs/ --format github", "every *.vyr file and skill below a folder, as GitHub annotations"),
        ],
        "exit": [
            (0, "no finding at or above --fail-on (High, a check's Error, by default; warnings are Medium)"),
            (1, "a finding not suppressed at or above --fail-on"),
            _USAGE,
            (3, "an input cannot be read or parsed (the others are still linted)"),
        ],
        "rules_from": "vyr_cli.skill_lint",
    },
    "scan": {
        "description": "Scan VYR documents and skills for the security risks of agent skills "
        "(prompt injection, secrets, dangerous commands, exfiltration, ...; OWASP AST10 families).",
        "examples": [
            ("vyr scan examples/deploy-skill.vyr", "one line per finding and a summary by severity"),
            ("vyr scan skills/ --json -o findings.json", "all findings as JSON, in a file"),
            ("vyr scan skills/ --format sarif -o vyr.sarif", "SARIF 2.1.0 for GitHub code scanning"),
        ],
        "exit": [
            (0, "no finding at or above --fail-on (High by default) that is not suppressed"),
            (1, "a finding not suppressed at or above --fail-on"),
            _USAGE,
            (3, "an input cannot be read or parsed (the others are still scanned)"),
        ],
    },
    "infer": {
        "description": "Find prose blocks whose wording marks a semantic role (a claim, a definition, "
        "a recommendation, ...) and turn them into semantic blocks. Prints the inferred blocks; --json "
        "prints the enriched JSON IR, where each inferred block carries _vyr_inferred, "
        "_vyr_confidence and _vyr_infer_rule attributes.",
        "examples": [
            ("vyr infer examples/field-notes.vyr", "list the blocks inference would add"),
            ("vyr infer notes.vyr --min-confidence 0.8", "only confident proposals"),
            ("vyr infer notes.vyr --json -o enriched.json", "the enriched JSON IR"),
        ],
        "exit": [
            (0, "the result was written"),
            _USAGE,
            (3, "an input cannot be read or parsed"),
        ],
    },
    "hash": {
        "description": "Print the content fingerprint of the document's skill (its first top-level "
        "@skill block): \"sha256:\" followed by 64 lower-case hex digits. It covers the skill's text "
        "and nested elements; blank lines, indentation and inline markers do not change it.",
        "examples": [
            ("vyr hash examples/deploy-skill.vyr", "print the fingerprint"),
            ("vyr hash - < skill.vyr", "from standard input"),
        ],
        "exit": [
            (0, "the fingerprint was written"),
            _USAGE,
            (3, "the file cannot be read or parsed, or has no top-level @skill block"),
        ],
    },
    "keygen": {
        "description": "Generate an Ed25519 key pair for `vyr sign` and `vyr verify`. Writes the private "
        "key to KEYFILE (mode 0600) and the public key to KEYFILE.pub; neither may exist yet. With "
        "--stdout, writes no file and prints the private key, then the public key, one per line.",
        "examples": [
            ("vyr keygen release-key", "write release-key and release-key.pub"),
            ("vyr keygen --stdout", "print both keys instead"),
        ],
        "exit": [
            (0, "the keys were written"),
            (2, "usage error, or neither (or both) of KEYFILE and --stdout given"),
            (3, "a key file already exists or cannot be written"),
        ],
    },
    "sign": {
        "description": "Sign the document's skill (its first top-level @skill block) with an Ed25519 "
        "private key and print the Base64 signature. What is signed is the skill's fingerprint "
        "(`vyr hash`), not the bytes of the file.",
        "examples": [
            ("vyr sign examples/deploy-skill.vyr --key release-key", "print the signature"),
            ("vyr sign skill.vyr --key release-key -o skill.sig", "write it to a file"),
        ],
        "exit": [
            (0, "the signature was written"),
            _USAGE,
            (3, "a file cannot be read, the key is not a valid Base64 private key, "
                "or there is no top-level @skill block"),
        ],
    },
    "verify": {
        "description": "Check a signature made by `vyr sign` against the document's skill and a public "
        "key. Prints \"valid\" or \"invalid: ...\".",
        "examples": [
            ("vyr verify skill.vyr --signature skill.sig --public-key release-key.pub",
             "check a signature"),
            ("vyr verify - --signature skill.sig --public-key release-key.pub < skill.vyr",
             "the skill from standard input"),
        ],
        "exit": [
            (0, "the signature is valid for this skill and key"),
            (1, "the signature does not match"),
            _USAGE,
            (3, "a file cannot be read, a key or signature is malformed, or there is no @skill block"),
        ],
    },
    "export-skill": {
        "description": "Write the document's skill (its first top-level @skill block) as a SKILL.md file: "
        "front matter (name, the skill's attributes, its fingerprint), then its text, prerequisites, "
        "steps, checks and the rest as Markdown sections.",
        "examples": [
            ("vyr export-skill examples/deploy-skill.vyr", "print the SKILL.md text"),
            ("vyr export-skill skill.vyr -o SKILL.md", "write it to a file"),
        ],
        "exit": [
            (0, "the SKILL.md text was written"),
            _USAGE,
            (3, "the file cannot be read or parsed, or has no top-level @skill block"),
        ],
    },
    "migrate-syntax": {
        "description": "Rewrite legacy v1 sources, which closed every block with @end, to v2, which "
        "closes only @skill, @scenario and @artifact_skill with @/name. Rewrites each file in place, "
        "atomically and keeping its permissions; files that need no change are left untouched. A "
        "folder stands for every .vyr file below it; - reads standard input and writes standard "
        "output. Running it twice changes nothing more.",
        "examples": [
            ("vyr migrate-syntax old.vyr", "rewrite one file in place"),
            ("vyr migrate-syntax --check skills/", "list the files that still need migrating"),
            ("vyr migrate-syntax old.vyr --stdout", "print the migrated text, change nothing"),
        ],
        "exit": [
            (0, "done (or, with --check, nothing to migrate)"),
            (1, "with --check: some files would change"),
            _USAGE,
            (3, "a file cannot be read or written"),
        ],
    },
    "help": {
        "description": "Show the help of a command: what it does, its options, examples and exit codes. "
        "Without a command, list the commands.",
        "examples": [
            ("vyr help compile", "the help of `vyr compile`"),
            ("vyr help", "every command with a one-line summary"),
        ],
        "exit": [
            (0, "the help was shown"),
            (2, "there is no such command"),
        ],
    },
    "extract": {
        "description": "Extract the main content of web pages (the story, without navigation, teasers, "
        "share bars or comment threads) with its metadata (title, author, date, site name, language, "
        "canonical URL, summary), and print it as JSON IR, Markdown, LML or HTML. Several files and "
        "folders (every *.html and *.htm below them) may be given; with -o DIR each gets its own output "
        "file. A page that cannot be read is reported and the others are still extracted.",
        "examples": [
            ("vyr extract article.html -f markdown", "a page's story as Markdown"),
            ("vyr extract page.html article.html -o extracted/ -f lml", "one LML file per page in extracted/"),
            ("vyr extract article.html --favor precision --no-links", "less boilerplate, link texts only"),
        ],
        "exit": [
            (0, "every page was extracted"),
            _USAGE,
            (3, "a page cannot be read or is not text"),
        ],
    },
    "batch": {
        "description": "Run one operation over a whole corpus: files, folders, JSON Lines files "
        "({\"id\", \"html\"|\"text\"} per line) or WARC files (their HTML responses). Writes one record "
        "per input, in input order, as JSON Lines {id, url, format, output, error} or as Parquet when "
        "OUT ends in .parquet. A record that fails carries its error and the run goes on; -j runs "
        "several at a time, and memory stays bounded by the records in flight.",
        "examples": [
            ("vyr batch import-html page.html article.html -f markdown -o pages.jsonl",
             "two pages to Markdown, one JSON line each"),
            ("vyr batch extract . --glob '*.html' -o extracted.jsonl -j 2",
             "every page below a folder, two at a time"),
        ],
        "exit": [
            (0, "every record was written (failed records carry their error)"),
            _USAGE,
            (3, "an input or the output cannot be opened"),
        ],
    },
    "lock": {
        "description": "Write a lock file of skill folders (JSON: each folder's name, bundle fingerprint "
        "and per-file digests); with --verify, report every folder that drifted from its lock, file by "
        "file; with --update, rewrite the lock from the folders as they are now.",
        "examples": [
            ("vyr lock myskill -o skills.lock", "lock one skill folder"),
            ("vyr lock --verify skills.lock", "check that nothing changed since"),
        ],
        "exit": [
            (0, "the lock was written, or every folder matches it"),
            (1, "with --verify: a folder drifted"),
            _USAGE,
            (3, "a folder or the lock file cannot be read"),
        ],
    },
    "fmt": {
        "description": "Rewrite VYR sources in their canonical form, in place (atomically, keeping "
        "permissions and links); files already canonical are left untouched. The formatted source "
        "parses to the same document. A folder stands for every .vyr file below it; - reads standard "
        "input and writes standard output. Legacy sources (@end) are not rewritten: run "
        "`vyr migrate-syntax` first.",
        "examples": [
            ("vyr fmt --check docs/", "list the files that would change"),
            ("vyr fmt notes.vyr --diff", "show the changes, change nothing"),
            ("vyr fmt docs/", "format every .vyr file below docs/"),
        ],
        "exit": [
            (0, "done (or, with --check, nothing to change)"),
            (1, "with --check: some files would change"),
            _USAGE,
            (3, "a file cannot be read or written, or uses the legacy @end syntax"),
        ],
    },
    "lsp": {
        "serves": True,
        "description": "Run the VYR language server on standard input and output, for editors: "
        "diagnostics from parsing, lint and scan as you type, formatting, document symbols, hover and "
        "go-to-definition for @ref[...] and footnotes. Needs the `lsp` extra (pygls).",
        "examples": [
            ("vyr lsp", "start the server; an editor speaks to it over stdio"),
            ("vyr lsp < /dev/null", "starts and ends at once: checks that it is installed"),
        ],
        "exit": [
            (0, "the editor ended the session"),
            _USAGE,
            (3, "pygls is not installed"),
        ],
    },
    "preview": {
        "serves": True,
        "description": "Serve a VYR document as a styled HTML page on 127.0.0.1 and reload the page "
        "whenever the file changes. Stop it with Ctrl-C.",
        "examples": [
            ("vyr preview notes.vyr", "serve on http://127.0.0.1:8000/"),
            ("vyr preview notes.vyr --port 0 --theme none", "any free port, the unstyled page"),
        ],
        "exit": [
            (0, "stopped"),
            _USAGE,
            (3, "the file cannot be read, or the port cannot be opened"),
        ],
    },
}

GENERAL_EXIT = ("Exit status (every command): 0 success; 1 a check found problems; 2 usage error; "
                "3 the input could not be processed. `vyr help CMD` explains a command with examples.")


def epilog(name):
    """The examples and exit codes of `name`, as the help prints them."""
    entry = HELP[name]
    lines = ["examples:"]
    for command, what in entry["examples"]:
        lines.append(f"  {command}")
        lines.append(f"      {what}")
    if "rules_from" in entry:
        lines.append("")
        lines.append("skill format rules:")
        for rule, severity, what in importlib.import_module(entry["rules_from"]).RULES:
            lines.append(f"  {rule}  {severity:<6}  {what}")
    lines.append("")
    lines.append("exit status:")
    for code, meaning in entry["exit"]:
        lines.append(f"  {code}  {meaning}")
    return "\n".join(lines)


class _Formatter(argparse.RawDescriptionHelpFormatter):
    """Keeps the epilog's layout but wraps the description to the terminal."""

    def _fill_text(self, text, width, indent):
        if text.startswith("examples:"):
            return super()._fill_text(text, width, indent)
        return argparse.HelpFormatter._fill_text(self, text, width, indent)


def _run_help(args):
    parser = args.root_parser
    if not args.topic:
        parser.print_help()
        return 0
    choices = args.subparsers.choices
    if args.topic not in choices:
        parser.error(f"no command {args.topic!r}; the commands are: {', '.join(sorted(choices))}")
    choices[args.topic].print_help()
    return 0


def apply(parser, sub):
    """Adds `vyr help` and gives every subcommand its description, examples
    and exit codes. Commands without an entry keep what they declared."""
    p = sub.add_parser("help", help="show the help of a command, with examples")
    p.add_argument("topic", metavar="CMD", nargs="?", help="the command to explain")
    p.set_defaults(run=_run_help, root_parser=parser, subparsers=sub)
    for name, subparser in sub.choices.items():
        entry = HELP.get(name)
        if entry is None:
            continue
        subparser.formatter_class = _Formatter
        subparser.description = entry["description"]
        subparser.epilog = epilog(name)
    parser.epilog = GENERAL_EXIT

