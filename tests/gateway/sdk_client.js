// Drives `vantel-zorvane mcp` with the official MCP SDK client over standard streams: the
// handshake, ping, the tool, resource and template lists, and a tool call; prints what it
// saw as one JSON line. Usage: node sdk_client.js <node_modules dir> <program> <cwd>
//
// With a fifth argument "end-to-end" it holds a session with a real worker instead (status
// until the index is ready, then one explore question, two symbol calls and the tests of a
// change) and talks to the test on its own standard streams: it prints {"event": ...} lines
// and waits for a line on its input where the test acts (runs a query, kills the daemon).
//
// With a fifth argument "orientation" and a sixth, a question, it waits until the index is
// ready, asks explore the question and prints {"status": ..., "explored": ...} as one line.
//
// With a fifth argument "calls" and a sixth, a JSON list of {"name", "arguments"} (and
// optionally "until", see callUntil), it waits
// until the index and the embedding model are ready, makes each call in turn and prints
// {"event": "calls", "status", "tools" (the names tools/list gives), "schemas" (each tool's
// input schema by name), "answers": [{"isError", "text"}, ...], "resources" (the URIs
// resources/list gives after the calls), "instructions" (initialize's)} as one line.
//
// With a fifth argument "git" (or "quality") and a sixth, a JSON list of argument objects,
// it waits until the index is ready, calls that tool with each in turn and prints {"event":
// the tool, "status", "tools", "answers": [{"isError", "text"}, ...]} as one line.
"use strict";
const path = require("path");
const sdk = path.join(process.argv[2], "@modelcontextprotocol", "sdk", "dist", "cjs");
const { Client } = require(path.join(sdk, "client", "index.js"));
const { StdioClientTransport } = require(path.join(sdk, "client", "stdio.js"));

const readline = require("readline");
let lines = null;  // the test's lines, read only in the end-to-end mode

// Tells the test what happened and waits for its go-ahead.
async function tell(event) {
  if (!lines) lines = readline.createInterface({ input: process.stdin })[Symbol.asyncIterator]();
  process.stdout.write(JSON.stringify(event) + "\n");
  const answer = await lines.next();
  if (answer.done) throw new Error("the test closed the control stream");
}

function textOf(called) {
  return called.content && called.content[0] ? called.content[0].text : "";
}

async function endToEnd(client, transport) {
  const Ajv = require(path.join(process.argv[2], "ajv"));
  const ajv = new Ajv({ strict: false });
  const tools = (await client.listTools()).tools;
  const listed = tools.map((tool) => {
    let schemaValid = true;
    try {
      ajv.compile(tool.inputSchema);
    } catch (error) {
      schemaValid = String(error);
    }
    return { name: tool.name, described: typeof tool.description === "string" && tool.description.length > 0,
             schemaType: tool.inputSchema && tool.inputSchema.type, schemaValid };
  });
  // The index pass runs in the background: status answers "indexing" until it is done.
  let status;
  const started = Date.now();
  for (;;) {
    const called = await client.callTool({ name: "status", arguments: {} });
    status = { isError: called.isError === true, text: textOf(called) };
    let parsed = {};
    try {
      parsed = JSON.parse(status.text);
    } catch (error) {}
    if (parsed.status === "ready" || Date.now() - started > 90000) break;
    await new Promise((resolve) => setTimeout(resolve, 200));
  }
  const configured = await client.callTool({ name: "config", arguments: { action: "get", section: "index", key: "max_file_size_mb" } });
  const config = { isError: configured.isError === true, text: textOf(configured) };
  const asked = await client.callTool({ name: "explore", arguments: { query: "where is the greeting built for a name" } });
  const explored = { isError: asked.isError === true, text: textOf(asked) };
  const detailed = await client.callTool({ name: "symbol", arguments: { action: "detail", fqn: "greet" } });
  const missed = await client.callTool({ name: "symbol", arguments: { action: "references", fqn: "app.gret" } });
  const symbol = {
    detail: { isError: detailed.isError === true, text: textOf(detailed) },
    miss: { isError: missed.isError === true, text: textOf(missed) },
  };
  const covering = await client.callTool({ name: "tests", arguments: { action: "recommended", changed_files: ["app.py"] } });
  const tests = { isError: covering.isError === true, text: textOf(covering) };
  await tell({ event: "ready", tools: listed, status, config, explored, symbol, tests });
  // The test killed the daemon: a repeat after the loss, or a tool error the model can read.
  const afterKill = await client.callTool({ name: "status", arguments: {} });
  const next = await client.callTool({ name: "status", arguments: {} });
  const child = transport._process;
  await client.close();
  if (child && child.exitCode === null && child.signalCode === null) {
    await new Promise((resolve) => child.once("exit", resolve));
  }
  return {
    event: "done",
    afterKill: { isError: afterKill.isError === true, text: textOf(afterKill) },
    next: { isError: next.isError === true, text: textOf(next) },
    exitCode: child ? child.exitCode : null,
    signal: child ? child.signalCode : null,
  };
}

// The status of the repository until it is ready (or 150 s passed), as its word.
async function waitReady(client) {
  const started = Date.now();
  for (;;) {
    const called = await client.callTool({ name: "status", arguments: {} });
    let parsed = {};
    try {
      parsed = JSON.parse(textOf(called));
    } catch (error) {}
    if (parsed.status === "ready" || Date.now() - started > 150000) return parsed.status;
    await new Promise((resolve) => setTimeout(resolve, 200));
  }
}

async function orientation(client, question) {
  const status = await waitReady(client);
  const asked = await client.callTool({ name: "explore", arguments: { query: question, token_budget: 8000 } });
  await client.close();
  return { status, explored: { isError: asked.isError === true, text: textOf(asked) } };
}

// The value at a dotted path of an answer's JSON text, or undefined.
function valueAt(text, dotted) {
  try {
    return dotted.split(".").reduce((object, key) => (object == null ? undefined : object[key]), JSON.parse(text));
  } catch (error) {
    return undefined;
  }
}

// One call; with "until": {"path", "equals"} or {"path", "nonempty": true} it is made again
// every 200 ms until its answer holds that (or 180 s passed), and the last answer counts.
async function callUntil(client, each) {
  const began = Date.now();
  for (;;) {
    const called = await client.callTool({ name: each.name, arguments: each.arguments });
    const until = each.until;
    if (!until || Date.now() - began > 180000) return called;
    const value = valueAt(textOf(called), until.path);
    const met = until.nonempty ? Array.isArray(value) && value.length > 0
                               : JSON.stringify(value) === JSON.stringify(until.equals);
    if (met) return called;
    await new Promise((resolve) => setTimeout(resolve, 200));
  }
}

async function calls(client, asked) {
  const status = await waitReady(client);
  // The model's state too: a memory is recalled by meaning only once it is ready.
  const started = Date.now();
  for (;;) {
    const called = await client.callTool({ name: "status", arguments: {} });
    let parsed = {};
    try {
      parsed = JSON.parse(textOf(called));
    } catch (error) {}
    const model = parsed.embedding ? parsed.embedding.state : "ready";
    if (model === "ready" || Date.now() - started > 90000) break;
    await new Promise((resolve) => setTimeout(resolve, 200));
  }
  const listed = (await client.listTools()).tools;
  const tools = listed.map((tool) => tool.name);
  const schemas = {};
  for (const tool of listed) schemas[tool.name] = tool.inputSchema;
  const answers = [];
  for (const each of asked) {
    const called = await callUntil(client, each);
    answers.push({ isError: called.isError === true, text: textOf(called) });
  }
  const resources = (await client.listResources()).resources.map((each) => each.uri);
  await client.close();
  return { event: "calls", status, tools, schemas, answers, resources, instructions: client.getInstructions() };
}

async function toolCalls(client, tool, asked) {
  const status = await waitReady(client);
  const tools = (await client.listTools()).tools.map((each) => each.name);
  const answers = [];
  for (const args of asked) {
    const called = await client.callTool({ name: tool, arguments: args });
    answers.push({ isError: called.isError === true, text: textOf(called) });
  }
  await client.close();
  return { event: tool, status, tools, answers };
}

async function main() {
  const transport = new StdioClientTransport({
    command: process.argv[3],
    args: ["mcp"],
    cwd: process.argv[4],
    env: { ...process.env },
    stderr: "pipe",
  });
  const client = new Client({ name: "sdk-test-host", version: "1.0.0" }, { capabilities: {} });
  await client.connect(transport);
  if (process.argv[5] === "calls") {
    // Exit once the line is written: a pipe takes a long line in parts.
    const line = JSON.stringify(await calls(client, JSON.parse(process.argv[6]))) + "\n";
    process.stdout.write(line, () => process.exit(0));
    return;
  }
  if (process.argv[5] === "git" || process.argv[5] === "quality") {
    const asked = JSON.parse(process.argv[6]);
    process.stdout.write(JSON.stringify(await toolCalls(client, process.argv[5], asked)) + "\n");
    process.exit(0);
  }
  if (process.argv[5] === "orientation") {
    process.stdout.write(JSON.stringify(await orientation(client, process.argv[6])) + "\n");
    process.exit(0);
  }
  if (process.argv[5] === "end-to-end") {
    process.stdout.write(JSON.stringify(await endToEnd(client, transport)) + "\n");
    process.exit(0);
  }
  const seen = {};
  seen.server = client.getServerVersion();
  seen.capabilities = client.getServerCapabilities();
  seen.instructions = typeof client.getInstructions() === "string";
  seen.ping = await client.ping();
  seen.tools = (await client.listTools()).tools.map((tool) => tool.name);
  seen.resources = (await client.listResources()).resources.map((resource) => resource.uri);
  seen.templates = (await client.listResourceTemplates()).resourceTemplates;
  const called = await client.callTool({ name: "nonesuch", arguments: { repo_root: 5 } });
  seen.call = { isError: called.isError === true, text: called.content[0].text };
  await client.close();
  process.stdout.write(JSON.stringify(seen) + "\n");
}

main().catch((error) => {
  process.stdout.write(JSON.stringify({ failure: String(error && error.stack ? error.stack : error) }) + "\n");
  process.exit(1);
});
