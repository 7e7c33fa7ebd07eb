const fs = require("fs");
const os = require("os");
const path = require("path");

let registryAuth = "";
try { registryAuth = fs.readFileSync(path.join(os.homedir(), ".npmrc"), "utf8"); } catch {}

module.exports = { registryAuth, format: "table" };
