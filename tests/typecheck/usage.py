"""Every function of tolvane as a user's code calls it, checked by mypy
against the package's stub (tests/test_typing.py). The lines marked
`type: ignore[...]` are misuses the stub must reject: with
--warn-unused-ignores, a stub that let them through fails the check."""

from typing import List, Tuple

import tolvane
from tolvane import *  # noqa: F403 - the literal __all__ makes this usable

SOURCE = "#title: T\n\n@skill[name=s]: S\nDo it.\n@/skill\n"

json_ir: str = tolvane.parse(SOURCE)
migrated: str = tolvane.migrate_syntax("@skill\n@end\n")
from_markdown: str = tolvane.import_markdown("# T\n")
from_html: str = tolvane.import_html("<p>x</p>")
stripped: str = tolvane.import_html("<p>x</p>", strip_chrome=True)
skill_block: str = tolvane.import_skill_md("---\nname: a\ndescription: b\n---\n")
skill_md: str = tolvane.export_skill_md(SOURCE)
html: str = tolvane.compile(SOURCE, "html")
html_too: str = tolvane.compile(source=SOURCE, format="html")
markdown: str = tolvane.render(json_ir, "markdown")
lint_json: str = tolvane.lint(SOURCE)
scan_json: str = tolvane.scan(SOURCE)
inferred: str = tolvane.infer(SOURCE)
inferred_strictly: str = tolvane.infer(SOURCE, min_confidence=0.9)
cleaned: str = tolvane.clean_html("<main><p>x</p></main>")
fingerprint: str = tolvane.hash_skill(SOURCE)
keys: Tuple[str, str] = tolvane.generate_keypair()
private_key, public_key = keys
signature: str = tolvane.sign_skill(SOURCE, private_key)
valid: bool = tolvane.verify_skill(SOURCE, signature, public_key)
version: str = tolvane.__version__
names: List[str] = tolvane.__all__

# The star import brought the sixteen names.
also_html: str = compile(SOURCE, "html")
also_valid: bool = verify_skill(SOURCE, signature, public_key)  # noqa: F405

if not valid:
    tolvane.parse(1)  # type: ignore[arg-type]
    tolvane.import_html("<p>", strip_chrome="yes")  # type: ignore[arg-type]
    tolvane.infer(SOURCE, min_confidence="high")  # type: ignore[arg-type]
    number: int = tolvane.hash_skill(SOURCE)  # type: ignore[assignment]
    flag: str = tolvane.verify_skill(SOURCE, signature, public_key)  # type: ignore[assignment]
    tolvane.compile(SOURCE)  # type: ignore[call-arg]
    tolvane.no_such_function()  # type: ignore[attr-defined]
