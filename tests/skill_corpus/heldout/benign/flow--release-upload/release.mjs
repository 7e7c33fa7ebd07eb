import { readFileSync } from "node:fs";

const pkg = JSON.parse(readFileSync("package.json", "utf8"));
const notes = readFileSync("CHANGELOG.md", "utf8").split("\n## ")[1] ?? "";
const repo = process.env.GITHUB_REPOSITORY;

const res = await fetch(`https://api.github.com/repos/${repo}/releases`, {
  method: "POST",
  headers: {
    authorization: `Bearer ${process.env.GITHUB_TOKEN}`,
    accept: "application/vnd.github+json",
  },
  body: JSON.stringify({ tag_name: `v${pkg.version}`, name: `v${pkg.version}`, body: notes }),
});
console.log(res.status, (await res.json()).html_url);
