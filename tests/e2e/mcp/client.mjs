// An MCP client made with the official SDK: connects over Streamable HTTP, initializes,
// lists the tools, makes the calls it is given and prints what it got as one JSON line.
//   node client.mjs <endpoint> '<[{"name": ..., "arguments": ...}, ...]>'
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StreamableHTTPClientTransport } from "@modelcontextprotocol/sdk/client/streamableHttp.js";

const [endpoint, callsText] = process.argv.slice(2);
const calls = JSON.parse(callsText || "[]");

const client = new Client({ name: "talvenoro-e2e", version: "1.0.0" });
const transport = new StreamableHTTPClientTransport(new URL(endpoint));
await client.connect(transport);
const out = {
  server: client.getServerVersion(),
  capabilities: client.getServerCapabilities(),
  instructions: client.getInstructions(),
  protocolVersion: transport.protocolVersion ?? null,
  tools: (await client.listTools()).tools,
  results: [],
};
await client.ping();
for (const call of calls) {
  try {
    out.results.push(await client.callTool(call));
  } catch (e) {
    out.results.push({ error: { code: e.code ?? null, message: e.message } });
  }
}
await client.close();
console.log(JSON.stringify(out));
