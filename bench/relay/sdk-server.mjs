// The MCP SDK's own Streamable HTTP server, as its documentation sets it up,
// serving read_text_file of files under one folder: the HTTP peer that the
// relay benchmark compares against.
//   node sdk-server.mjs stateful|stateless FOLDER
// Listens on a free loopback port and prints it on stdout.
//   stateful:  a server and a transport per session, found by Mcp-Session-Id
//   stateless: a server and a transport per request (sessionIdGenerator: undefined)
// Both answer with JSON, not SSE.
import { McpServer } from "@modelcontextprotocol/sdk/server/mcp.js";
import { StreamableHTTPServerTransport } from "@modelcontextprotocol/sdk/server/streamableHttp.js";
import { randomUUID } from "node:crypto";
import { readFile } from "node:fs/promises";
import http from "node:http";
import path from "node:path";
import { z } from "zod";

const [mode, folder] = process.argv.slice(2);
if (!["stateful", "stateless"].includes(mode) || !folder) {
  console.error("usage: node sdk-server.mjs stateful|stateless FOLDER");
  process.exit(2);
}
const root = path.resolve(folder);

function newServer() {
  const server = new McpServer({ name: "sdk-peer", version: "1.0.0" });
  server.registerTool(
    "read_text_file",
    { description: "Reads a text file", inputSchema: { path: z.string() } },
    async ({ path: wanted }) => {
      const file = path.resolve(wanted);
      if (!file.startsWith(root + path.sep)) {
        return { isError: true, content: [{ type: "text", text: `outside ${root}` }] };
      }
      return { content: [{ type: "text", text: await readFile(file, "utf8") }] };
    },
  );
  return server;
}

const sessions = new Map();

async function stateful(req, res) {
  const id = req.headers["mcp-session-id"];
  let transport = id && sessions.get(id);
  if (id && !transport) {
    res.writeHead(404).end();
    return;
  }
  if (!transport) {
    // Not an initialize request: the transport answers 400 itself.
    transport = new StreamableHTTPServerTransport({
      sessionIdGenerator: randomUUID,
      enableJsonResponse: true,
      onsessioninitialized: (sessionId) => sessions.set(sessionId, transport),
    });
    transport.onclose = () => sessions.delete(transport.sessionId);
    await newServer().connect(transport);
  }
  await transport.handleRequest(req, res);
}

async function stateless(req, res) {
  const server = newServer();
  const transport = new StreamableHTTPServerTransport({
    sessionIdGenerator: undefined,
    enableJsonResponse: true,
  });
  res.on("close", () => {
    transport.close();
    server.close();
  });
  await server.connect(transport);
  await transport.handleRequest(req, res);
}

const handle = mode === "stateful" ? stateful : stateless;
const listener = http.createServer((req, res) => {
  handle(req, res).catch((error) => {
    console.error(error);
    if (!res.headersSent) res.writeHead(500);
    res.end();
  });
});
listener.keepAliveTimeout = 60000;
listener.listen(0, "127.0.0.1", () => console.log(listener.address().port));
