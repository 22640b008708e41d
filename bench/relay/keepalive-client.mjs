// The leanest MCP client over Streamable HTTP that node allows: one kept-alive
// connection per caller (http.Agent, keepAlive, one socket), request bodies
// built once, and an answer checked by looking for the expected text before
// parsing anything. It speaks either era of the protocol:
//   legacy: initialize once, then tools/call with Mcp-Session-Id (when the
//           server gave one) and the negotiated MCP-Protocol-Version
//   modern: no handshake and no session; every request names the revision in
//           params._meta and in the MCP-Protocol-Version, Mcp-Method and
//           Mcp-Name headers
import http from "node:http";

export const MODERN_VERSION = "2026-07-28";
const LEGACY_VERSION = "2025-06-18";
const modernMeta = {
  "io.modelcontextprotocol/protocolVersion": MODERN_VERSION,
  "io.modelcontextprotocol/clientCapabilities": {},
};
const accept = "application/json, text/event-stream";

// One POST (or `method`) on `agent`; resolves with status, headers and the body's text.
function post(url, agent, headers, body, { method = "POST", timeoutMs = 30000 } = {}) {
  return new Promise((resolve, reject) => {
    const req = http.request(
      url,
      { method, agent, headers: { ...headers, "content-length": Buffer.byteLength(body) } },
      (res) => {
        let text = "";
        res.setEncoding("utf8");
        res.on("data", (chunk) => (text += chunk));
        res.on("end", () => resolve({ status: res.statusCode, headers: res.headers, text }));
        res.on("error", reject);
      },
    );
    req.setTimeout(timeoutMs, () => req.destroy(new Error(`${url}: no answer in ${timeoutMs} ms`)));
    req.on("error", reject);
    req.end(body);
  });
}

// The JSON-RPC message of an answer, whether sent as JSON or as one SSE event.
function message(answer) {
  if (!String(answer.headers["content-type"]).startsWith("text/event-stream")) {
    return JSON.parse(answer.text);
  }
  const data = answer.text
    .split("\n")
    .filter((line) => line.startsWith("data:"))
    .map((line) => line.slice(5).trim())
    .find((line) => line.startsWith("{"));
  return JSON.parse(data);
}

// Whether the server speaks the modern era: it answers server/discover with a
// result naming the revision. Otherwise the reason, for the table's notes.
export async function discoverModern(url) {
  const agent = new http.Agent({ keepAlive: false });
  try {
    const answer = await post(
      url,
      agent,
      {
        "content-type": "application/json",
        accept,
        "mcp-protocol-version": MODERN_VERSION,
        "mcp-method": "server/discover",
      },
      JSON.stringify({ jsonrpc: "2.0", id: 1, method: "server/discover", params: { _meta: modernMeta } }),
    );
    let reply;
    try {
      reply = message(answer);
    } catch {
      // not JSON: the status says it
    }
    if (answer.status === 200 && reply?.result?.supportedVersions?.includes(MODERN_VERSION)) {
      return { ok: true };
    }
    const why = reply?.error?.message ?? answer.text.slice(0, 80);
    return { ok: false, reason: `server/discover: ${answer.status} ${why}` };
  } catch (error) {
    return { ok: false, reason: `server/discover: ${error.message}` };
  } finally {
    agent.destroy();
  }
}

export class KeepAliveCaller {
  // `expected`: the text the tool's answer must carry.
  static async open(url, { era = "legacy", tool, args, expected }) {
    const caller = new KeepAliveCaller();
    caller.url = url;
    caller.agent = new http.Agent({ keepAlive: true, maxSockets: 1 });
    caller.nextId = 1;
    caller.expectedLiteral = JSON.stringify(expected);
    caller.expected = expected;
    const headers = { "content-type": "application/json", accept };
    const params = { name: tool, arguments: args };
    if (era === "modern") {
      params._meta = modernMeta;
      Object.assign(headers, {
        "mcp-protocol-version": MODERN_VERSION,
        "mcp-method": "tools/call",
        "mcp-name": tool,
      });
    } else if (era === "legacy") {
      const { version, session } = await caller.initialize(headers);
      headers["mcp-protocol-version"] = version;
      if (session) headers["mcp-session-id"] = session;
    } else {
      throw new Error(`era ${era}: legacy or modern`);
    }
    caller.headers = headers;
    // `{"jsonrpc":"2.0","id":` + id + the rest, the same bytes each time.
    caller.bodyTail = JSON.stringify({ method: "tools/call", params }).replace(/^\{/, ",");
    return caller;
  }

  async initialize(headers) {
    const answer = await post(
      this.url,
      this.agent,
      headers,
      JSON.stringify({
        jsonrpc: "2.0",
        id: this.nextId++,
        method: "initialize",
        params: {
          protocolVersion: LEGACY_VERSION,
          capabilities: {},
          clientInfo: { name: "relay-bench-keepalive", version: "1.0.0" },
        },
      }),
    );
    const reply = answer.status === 200 ? message(answer) : undefined;
    const version = reply?.result?.protocolVersion;
    if (!version) throw new Error(`initialize: ${answer.status} ${answer.text.slice(0, 200)}`);
    const session = answer.headers["mcp-session-id"];
    const sessionHeaders = session ? { ...headers, "mcp-session-id": session } : headers;
    const initialized = await post(
      this.url,
      this.agent,
      { ...sessionHeaders, "mcp-protocol-version": version },
      '{"jsonrpc":"2.0","method":"notifications/initialized"}',
    );
    if (initialized.status !== 202 && initialized.status !== 200) {
      throw new Error(`notifications/initialized: ${initialized.status} ${initialized.text}`);
    }
    return { version, session };
  }

  // One tools/call; throws unless the answer is the expected text. The error
  // carries the HTTP status and the parsed reply (when there was one), so that
  // a caller can tell an error answer from a wrong one.
  async call({ timeoutMs } = {}) {
    const id = this.nextId++;
    const answer = await post(
      this.url,
      this.agent,
      this.headers,
      `{"jsonrpc":"2.0","id":${id}${this.bodyTail}`,
      { timeoutMs },
    );
    const { text } = answer;
    if (
      answer.status === 200 &&
      text.includes(this.expectedLiteral) &&
      (text.includes(`"id":${id},`) || text.includes(`"id":${id}}`)) &&
      !text.includes('"isError":true') &&
      !text.includes('"error":{')
    ) {
      return;
    }
    // The quick look failed: parse it, for an answer spelled otherwise or the reason.
    let reply;
    try {
      reply = message(answer);
    } catch {
      // reported below
    }
    const result = reply?.result;
    if (reply?.id === id && !result?.isError && result?.content?.[0]?.text === this.expected) return;
    const wrong = new Error(`tools/call ${id}: ${answer.status} ${text.slice(0, 300)}`);
    wrong.status = answer.status;
    wrong.reply = reply;
    wrong.id = id;
    throw wrong;
  }

  // Ends the session, if the server gave one, so that it frees what it holds for it.
  async close() {
    try {
      if (this.headers?.["mcp-session-id"]) {
        await post(this.url, this.agent, this.headers, "", { method: "DELETE", timeoutMs: 5000 });
      }
    } catch {
      // the server is gone or refuses: nothing left to free
    } finally {
      this.agent.destroy();
    }
  }
}
