"""Tolvane Python module — quality layer for Agent Skills."""

from typing import List, Mapping, Optional, Sequence, Tuple, Union

__all__ = [
    "parse",
    "migrate_syntax",
    "import_markdown",
    "import_html",
    "import_skill_md",
    "export_skill_md",
    "compile",
    "render",
    "lint",
    "scan",
    "infer",
    "clean_html",
    "hash_skill",
    "generate_keypair",
    "sign_skill",
    "verify_skill",
    "scan_skill",
    "extract",
    "hash_bundle",
    "sign_bundle",
    "verify_bundle",
    "bundle_manifest",
    "bundle_report",
    "bundle_excluded",
    "scan_locations",
    "rules",
    "skill_rules",
    "lint_skill",
    "lint_findings",
    "import_to",
]

__version__: str
# The severity scale, worst first, as findings documents write it.
SEVERITIES: Tuple[str, str, str, str, str]

def parse(source: str) -> str:
    """Parse an VYR document and return JSON IR."""

def migrate_syntax(source: str) -> str:
    """Migrate legacy VYR v1 syntax (`@end`) to v2 (`@/name`).
    Idempotent on v2 input."""

def import_markdown(source: str) -> str:
    """Import a Markdown string into VYR JSON IR."""

def import_html(source: str, strip_chrome: bool = False) -> str:
    """Import HTML into VYR JSON IR."""

def import_skill_md(source: str) -> str:
    """Import a SKILL.md file and return the skill block as JSON IR."""

def export_skill_md(source: str) -> str:
    """Export an VYR skill to SKILL.md Markdown format."""

def compile(source: str, format: str) -> str:
    """Compile an VYR document to a target format.
    Formats: "html", "markdown", "lml", "lml-aggressive", "lml-compact",
             "lml-conservative", "lml-moderate", "json\""""

def render(json_ir: str, format: str) -> str:
    """Render an VYR JSON IR string to a target output format.
    Use this when you have JSON IR from `import_html`/`import_markdown`/etc."""

def lint(source: str) -> str:
    """Lint an VYR document (10 structural checks). Returns JSON array of lint results."""

def scan(source: str) -> str:
    """Security scan an VYR document (OWASP AST10 aligned). Returns JSON array of findings."""

def infer(source: str, min_confidence: float = 0.5) -> str:
    """Run semantic inference on an VYR document (pattern-based).
    Returns the enriched JSON IR with inferred semantic types."""

def clean_html(source: str) -> str:
    """Clean HTML by stripping chrome (nav, header, footer, scripts, styles)
    and importing to VYR JSON IR. Equivalent to `vyr import --strip-chrome`."""

def hash_skill(source: str) -> str:
    """Compute the SHA-256 content hash of a skill."""

def generate_keypair() -> Tuple[str, str]:
    """Generate an Ed25519 keypair. Returns (private_key_base64, public_key_base64)."""

def sign_skill(source: str, private_key_b64: str) -> str:
    """Sign a skill with an Ed25519 private key. Returns base64 signature."""

def verify_skill(source: str, signature_b64: str, public_key_b64: str) -> bool:
    """Verify a skill's Ed25519 signature. Returns True if valid."""

def scan_skill(files: Mapping[str, Union[str, bytes]]) -> str:
    """Scan a whole skill for malicious behaviour. `files` maps each relative path
    (SKILL.md, scripts, references, configs) to its text or bytes. Returns the versioned findings JSON."""

def extract(
    source: str,
    *,
    include_comments: bool = False,
    include_tables: bool = True,
    include_images: bool = True,
    include_links: bool = True,
    favor: str = "balanced",
    base_url: "str | None" = None,
) -> str:
    """Extract the main content of a web page, with its metadata, as VYR JSON IR.
    favor is 'precision', 'balanced' or 'recall'."""
# Skill bundles: a folder as {relative path: bytes, or (size, sha256 digest)
# for a file hashed while streaming} and {relative path: symbolic link target}.

_BundleFiles = Mapping[str, Union[bytes, bytearray, memoryview, Tuple[int, bytes]]]

def hash_bundle(files: _BundleFiles, links: Optional[Mapping[str, str]] = None) -> str:
    """Fingerprint a skill folder given as {relative path: bytes or (size, sha256)}
    and {relative path: link target}. Returns "sha256:" + hex of its manifest's SHA-256."""

def sign_bundle(files: _BundleFiles, private_key_b64: str, links: Optional[Mapping[str, str]] = None,
                comment: Optional[str] = None) -> str:
    """Sign a skill folder with an Ed25519 private key. Returns the text of its SKILL.sig file."""

def verify_bundle(files: _BundleFiles, signature: str, public_key_b64: str,
                  links: Optional[Mapping[str, str]] = None) -> bool:
    """Check a skill folder against the text of its SKILL.sig file. Returns True if the
    signature is valid for the key and no file was changed, added or removed."""

def bundle_manifest(files: _BundleFiles, links: Optional[Mapping[str, str]] = None) -> str:
    """The canonical manifest text of a skill folder, whose SHA-256 is its fingerprint."""

def bundle_report(files: _BundleFiles, signature: str, public_key_b64: Optional[str] = None,
                  links: Optional[Mapping[str, str]] = None) -> str:
    """Check a skill folder against its SKILL.sig text; returns JSON naming every file
    changed, added or removed and whether the key and signature hold."""

def bundle_excluded(paths: Sequence[str], ignore_text: str = '') -> List[bool]:
    """For each folder-relative path, whether a skill folder's manifest leaves it out
    (SKILL.sig, .git, and the patterns of the .vyrignore text)."""

def scan_locations(source: str, kind: str = "vyr") -> str:
    """The findings of scan() with where each one stands in the source: line, column,
    end_line, end_column (1-based, columns in characters) and snippet. kind is 'vyr', or
    'skill-md' for a SKILL.md text scanned as its imported skill. Returns a JSON array."""
def rules() -> str:
    """Every rule any analysis reports, as JSON: [{"id", "family", "name", "category",
    "title", "help", "severity"}, ...]; family is skill-scan, skill-format, lint,
    document-scan or suppression, severity the rule's default."""
def skill_rules() -> str:
    """The same as rules(), under its former name."""
def lint_skill(files: Mapping[str, Union[str, bytes]], folder: Optional[str] = None,
               complete: Optional[bool] = None) -> str:
    """Check a skill against the Agent Skills format (front matter, name, description,
    links, ...). `files` maps each relative path to its text or bytes and must hold
    SKILL.md; `folder` is the skill folder's name for the name check; `complete` says
    whether `files` is the whole folder (default: when it holds more than SKILL.md),
    so that links to missing files are reported. Returns the findings JSON."""
def lint_findings(source: str, path: str = "") -> str:
    """The failures of lint() as the findings JSON: rule ids VYR001-VYR010, each placed
    in the source (the directive declaring its block, the @ref it names); `path` is
    the file name the findings carry."""
def import_to(source: str, kind: str, format: str, strip_chrome: bool = False) -> str:
    """Import an HTML page, a Markdown text or a SKILL.md (kind 'html', 'markdown'
    or 'skill-md') straight into an output format, with no JSON IR between the
    reader and the writer. strip_chrome applies to HTML."""
