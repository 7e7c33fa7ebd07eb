import { readdir } from "node:fs/promises";
import { pathToFileURL } from "node:url";
import path from "node:path";

export async function loadPlugins(dir = "./plugins") {
  const out = [];
  for (const f of (await readdir(dir)).filter((f) => f.endsWith(".mjs")).sort()) {
    out.push(await import(pathToFileURL(path.resolve(dir, f)).href));
  }
  return out;
}
