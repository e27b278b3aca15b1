// Drives `vantel-zorvane mcp` with the official MCP SDK client over standard streams: the
// handshake, ping, the tool, resource and template lists, and a tool call; prints what it
// saw as one JSON line. Usage: node sdk_client.js <node_modules dir> <program> <cwd>
"use strict";
const path = require("path");
const sdk = path.join(process.argv[2], "@modelcontextprotocol", "sdk", "dist", "cjs");
const { Client } = require(path.join(sdk, "client", "index.js"));
const { StdioClientTransport } = require(path.join(sdk, "client", "stdio.js"));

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
