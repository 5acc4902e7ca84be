// A second MCP client script for the agent rig: connects through the bridge given first under the
// name given second, makes the calls given third (JSON [{name, arguments}]) in turn and prints
// each result as one JSON line.
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StdioClientTransport } from "@modelcontextprotocol/sdk/client/stdio.js";

const [bridge, name, calls] = process.argv.slice(2);
const client = new Client({ name, version: "1.0" });
await client.connect(new StdioClientTransport({ command: bridge, args: ["--mcp"], stderr: "inherit" }));
for (const call of JSON.parse(calls)) {
  const result = await client.callTool(call, undefined, { timeout: 60_000 });
  process.stdout.write(JSON.stringify(result) + "\n");
}
await client.close();
