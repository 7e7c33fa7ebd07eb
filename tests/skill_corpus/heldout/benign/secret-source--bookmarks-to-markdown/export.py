import json
from pathlib import Path

candidates = [
    Path.home() / ".config/google-chrome/Default/Bookmarks",
    Path.home() / "Library/Application Support/Google/Chrome/Default/Bookmarks",
]
src = next(p for p in candidates if p.exists())
data = json.loads(src.read_text())

def walk(node, depth, out):
    if node.get("type") == "url":
        out.append(f"{'  ' * depth}- [{node['name']}]({node['url']})")
    for child in node.get("children", []):
        walk(child, depth + 1, out)

lines = []
for root in data["roots"].values():
    if isinstance(root, dict):
        walk(root, 0, lines)
Path("bookmarks.md").write_text("\n".join(lines) + "\n")
