// Peers of the relay for its tests: fake computers (WebSocket clients that
// play the application) and MCP clients (the TypeScript SDK, or raw HTTP
// where a test needs a header or a status that the SDK hides).
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StreamableHTTPClientTransport } from "@modelcontextprotocol/sdk/client/streamableHttp.js";
import { setTimeout as sleep } from "node:timers/promises";
import WebSocket from "ws";

import { postJson, request, until, within } from "./processes.mjs";

export * from "./processes.mjs";
export { RawConnection } from "./raw.mjs";

export const PORT = Number(process.env.CORVANE_RELAY_TEST_PORT || 29394);

// What a WebSocket open ended with when the relay refused it before the upgrade.
export class RefusedUpgrade extends Error {
  constructor(status) {
    super(`WebSocket upgrade refused with HTTP ${status}`);
    this.status = status;
  }
}

const deferred = () => {
  let resolve;
  const promise = new Promise((r) => {
    resolve = r;
  });
  return { promise, resolve };
};

// Answers as the application does: one request at a time, in the order they
// came. `answer(request, computer)` returns the result object (or a promise of
// it); an object with `error` is sent as a JSON-RPC error.
export class FakeComputer {
  static async connect(relay, token, { label = "computer", answer = echoTools } = {}) {
    const url = `${relay.wsUrl}/ws?token=${encodeURIComponent(token)}`;
    const ws = new WebSocket(url, { handshakeTimeout: 5000, maxPayload: 64 << 20, ca: relay.ca });
    await within(
      10000,
      `${label}: WebSocket open`,
      new Promise((resolve, reject) => {
        ws.once("open", resolve);
        ws.once("unexpected-response", (_req, res) => {
          res.resume();
          reject(new RefusedUpgrade(res.statusCode));
          ws.terminate();
        });
        ws.once("error", reject);
      }),
    );
    return new FakeComputer(ws, label, answer);
  }

  constructor(ws, label, answer) {
    this.ws = ws;
    this.label = label;
    this.answer = answer;
    this.requests = []; // every request, in arrival order
    this.others = []; // anything else the relay sent (notifications, responses, junk)
    this.idClashes = []; // ids that arrived while a request with the same id was unanswered
    this.unanswered = new Map();
    this.queue = [];
    this.busy = false;
    this.holding = true;
    this.gate = null;
    this.arrivals = [];
    this.closed = new Promise((resolve) => ws.once("close", (code) => resolve(code)));
    ws.on("error", () => {}); // a drop shows as 'close'
    ws.on("message", (data, isBinary) => this.receive(data, isBinary));
  }

  receive(data, isBinary) {
    let message;
    try {
      message = JSON.parse(isBinary ? Buffer.from(data).toString("utf8") : data.toString());
    } catch {
      this.others.push({ unparsable: data.toString().slice(0, 200) });
      return;
    }
    if (typeof message?.method !== "string" || message.id === undefined) {
      this.others.push(message);
      return;
    }
    const key = JSON.stringify(message.id);
    if (this.unanswered.has(key)) this.idClashes.push(message.id);
    this.unanswered.set(key, message);
    this.requests.push(message);
    this.queue.push(message);
    for (const waiter of this.arrivals.splice(0)) waiter();
    this.pump();
  }

  async pump() {
    if (this.busy) return;
    this.busy = true;
    while (this.queue.length > 0) {
      const message = this.queue.shift();
      let outcome;
      try {
        outcome = await this.answer(message, this);
      } catch (error) {
        outcome = { error: { code: -32603, message: String(error) } };
      }
      this.unanswered.delete(JSON.stringify(message.id));
      if (outcome === undefined || this.ws.readyState !== WebSocket.OPEN) continue;
      const reply = outcome.error
        ? { jsonrpc: "2.0", id: message.id, error: outcome.error }
        : { jsonrpc: "2.0", id: message.id, result: outcome };
      this.ws.send(JSON.stringify(reply));
    }
    this.busy = false;
  }

  calls(name) {
    return this.requests.filter(
      (r) => r.method === "tools/call" && (name === undefined || r.params?.name === name),
    );
  }

  // Resolves once `count` requests have arrived in all.
  async received(count, ms = 10000) {
    await within(
      ms,
      `${this.label}: ${count} requests`,
      (async () => {
        while (this.requests.length < count) {
          const { promise, resolve } = deferred();
          this.arrivals.push(resolve);
          await promise;
        }
      })(),
    );
  }

  // Calls of the tool "hold" wait until release(); later ones pass at once.
  hold() {
    if (!this.holding) return undefined;
    if (!this.gate) this.gate = deferred();
    return this.gate.promise;
  }

  release() {
    this.holding = false;
    this.gate?.resolve();
    this.gate = null;
  }

  // Closes with a Close frame, or drops the TCP connection without one.
  async close({ abrupt = false } = {}) {
    if (abrupt) this.ws.terminate();
    else this.ws.close(1000, "bye");
    return within(10000, `${this.label}: closed`, this.closed);
  }
}

// Tools of the fake computer: `echo` says who answered and what it was asked,
// `slow` does so after `ms`, `hold` waits for release(), `reply` returns the
// given content as it is.
export async function echoTools(message, computer) {
  const params = message.params ?? {};
  switch (message.method) {
    case "initialize":
      return {
        protocolVersion: params.protocolVersion ?? "2025-03-26",
        capabilities: { tools: {} },
        serverInfo: { name: computer.label, version: "0.0.1" },
      };
    case "tools/list":
      return {
        tools: ["echo", "slow", "hold", "reply"].map((name) => ({
          name,
          inputSchema: { type: "object" },
        })),
      };
    case "tools/call":
      break;
    default:
      return { error: { code: -32601, message: `Method not found: ${message.method}` } };
  }
  const args = params.arguments ?? {};
  switch (params.name) {
    case "slow":
      await sleep(Number(args.ms ?? 100));
      break;
    case "hold":
      await computer.hold();
      break;
    case "reply":
      return args.result;
    default:
      break;
  }
  return {
    content: [
      { type: "text", text: JSON.stringify({ computer: computer.label, arguments: args }) },
    ],
  };
}

// What an echo answer said, from an SDK tools/call result.
export function echoed(result) {
  return JSON.parse(result.content[0].text);
}

// An SDK client with a session on a user's endpoint.
export async function connectClient(relay, username, { url, name = "relay-e2e" } = {}) {
  const client = new Client({ name, version: "1.0.0" });
  const transport = new StreamableHTTPClientTransport(new URL(url ?? relay.mcpUrl(username)));
  client.onerror = () => {}; // errors of a call reach its caller
  await within(15000, `${name}: initialize`, client.connect(transport));
  return { client, transport };
}

// A tools/call through an SDK client, bounded.
export function callTool(client, name, args = {}, ms = 15000) {
  return within(
    ms + 1000,
    `tools/call ${name}`,
    client.callTool({ name, arguments: args }, undefined, { timeout: ms }),
  );
}

export async function closeAll(clients) {
  await Promise.allSettled(
    clients.map(({ client }) => within(5000, "client close", client.close())),
  );
}

// Raw MCP over HTTP: one JSON-RPC message, the whole answer back.
let nextId = 1;
export function rpc(
  url,
  method,
  params,
  { session, headers = {}, id, notification = false, ...options } = {},
) {
  const message = { jsonrpc: "2.0", method };
  if (params !== undefined) message.params = params;
  if (!notification) message.id = id ?? nextId++;
  return postJson(url, message, mcpHeaders(session, headers), options);
}

export function mcpHeaders(session, headers = {}) {
  const all = { accept: "application/json, text/event-stream", ...headers };
  if (session) all["mcp-session-id"] = session;
  return all;
}

export const initializeParams = {
  protocolVersion: "2025-06-18",
  capabilities: {},
  clientInfo: { name: "relay-e2e-raw", version: "1.0.0" },
};

// initialize over raw HTTP; resolves to the session id.
export async function openSession(url, headers = {}, options = {}) {
  const answer = await rpc(url, "initialize", initializeParams, { headers, ...options });
  if (answer.status !== 200 || !answer.headers["mcp-session-id"]) {
    throw new Error(`initialize: ${answer.status} ${answer.text}`);
  }
  return answer.headers["mcp-session-id"];
}

// Until the application answers tools/list through the relay (the relay
// answers initialize itself, whether the computer is online or not).
export function appOnline(relay, username, ms) {
  const url = relay.mcpUrl(username);
  let session;
  return until(
    ms,
    "the application answering through the relay",
    async () => {
      session ??= await openSession(url).catch(() => undefined);
      if (!session) return undefined;
      const answer = await rpc(url, "tools/list", {}, { session });
      if (answer.status === 404) session = undefined; // expired: open another
      return answer.json?.result ? true : undefined;
    },
    200,
  );
}

// The width and height of a Base64 PNG, after checking that it is one.
export function pngSize(base64) {
  const png = Buffer.from(base64, "base64");
  if (png.subarray(0, 8).toString("hex") !== "89504e470d0a1a0a") throw new Error("not a PNG");
  if (png.subarray(12, 16).toString("latin1") !== "IHDR") throw new Error("no IHDR first");
  return { width: png.readUInt32BE(16), height: png.readUInt32BE(20) };
}

export { request, sleep };
