// The VYR extension: highlighting from the TextMate grammar, and the language
// server `vyr lsp` for VYR documents and SKILL.md files (diagnostics from
// vyr scan and vyr lint, formatting, symbols, hover, go to definition).
// The command that starts the server is a setting, so a virtual
// environment's vyr can be named.
const vscode = require("vscode");
const { LanguageClient } = require("vscode-languageclient/node");

let client;

function activate() {
  const config = vscode.workspace.getConfiguration("vyr");
  const serverOptions = { command: config.get("server.command"), args: config.get("server.args") };
  const clientOptions = {
    documentSelector: [
      { scheme: "file", language: "vyr" },
      { scheme: "file", pattern: "**/SKILL.md" },
    ],
  };
  client = new LanguageClient("vyr", "VYR", serverOptions, clientOptions);
  return client.start();
}

function deactivate() {
  return client ? client.stop() : undefined;
}

module.exports = { activate, deactivate };
