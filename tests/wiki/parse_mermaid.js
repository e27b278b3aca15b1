// Parses Mermaid diagrams with the pinned mermaid package, under jsdom for the DOM it
// reads when loaded. Usage: node parse_mermaid.js <node_modules dir> [diagrams.json]; the
// diagrams, a JSON array of {"name", "text"}, come from the file or else standard input.
// Prints one line per diagram that does not parse and a closing count; exits 1 when any
// does not parse.
"use strict";
const path = require("path");
const fs = require("fs");

async function main() {
  const modules = process.argv[2];
  const { JSDOM } = require(path.join(modules, "jsdom"));
  const dom = new JSDOM("<!DOCTYPE html><body></body>", { pretendToBeVisual: true });
  global.window = dom.window;
  global.document = dom.window.document;
  global.DOMParser = dom.window.DOMParser;
  global.Element = dom.window.Element;
  const source = process.argv[3] ? fs.readFileSync(process.argv[3], "utf8") : fs.readFileSync(0, "utf8");
  const diagrams = JSON.parse(source);
  const entry = path.join(modules, "mermaid", "dist", "mermaid.core.mjs");
  const mermaid = (await import(entry)).default;
  mermaid.initialize({ startOnLoad: false });
  const faults = [];
  for (const diagram of diagrams) {
    try {
      await mermaid.parse(diagram.text);
    } catch (error) {
      const message = String(error && error.message ? error.message : error).split("\n").slice(0, 4).join(" | ");
      faults.push(`${diagram.name}: ${message}`);
    }
  }
  for (const fault of faults) console.log(fault);
  console.log(`${diagrams.length - faults.length} passed, ${faults.length} failed`);
  process.exit(faults.length === 0 ? 0 : 1);
}

main().catch((error) => {
  console.log(`the parser could not run: ${error && error.stack ? error.stack : error}`);
  process.exit(2);
});
