// Both eras of MCP on one endpoint, with the official clients of each: the
// stateless one (@modelcontextprotocol/client, pinned to 2026-07-28 and in
// its automatic mode) and the legacy SDK, against the real relay and the real
// application; then every refusal of the stateless era over raw HTTP.
import { Client as ModernClient, StreamableHTTPClientTransport as ModernTransport } from "@modelcontextprotocol/client";
import assert from "node:assert/strict";
import { writeFileSync } from "node:fs";
import path from "node:path";
import { after, before, describe, test } from "node:test";

import {
  PORT,
  Relay,
  appOnline,
  callTool,
  closeAll,
  connectClient,
  pngSize,
  postJson,
  request,
  rpc,
  startApp,
  startXvfb,
  tempDir,
  within,
} from "./harness.mjs";

const MODERN = "2026-07-28";
const VERSION_KEY = "io.modelcontextprotocol/protocolVersion";
const CAPABILITIES_KEY = "io.modelcontextprotocol/clientCapabilities";

// What each tool should look like to a client that knows annotations.
const EXPECTED = {
  read_file: { readOnlyHint: true },
  screenshot: { readOnlyHint: true },
  get_screen_info: { readOnlyHint: true },
  write_file: { readOnlyHint: false, destructiveHint: true },
  shell_exec: { readOnlyHint: false, destructiveHint: true },
  mouse_move: { readOnlyHint: false, destructiveHint: false },
  mouse_click: { readOnlyHint: false, destructiveHint: false },
  keyboard_type: { readOnlyHint: false, destructiveHint: false },
  enable_tool: { readOnlyHint: false, destructiveHint: false },
  disable_tool: { readOnlyHint: false, destructiveHint: false },
};

function assertPresented(tools, { titles }) {
  assert.deepEqual(tools.map((t) => t.name).sort(), Object.keys(EXPECTED).sort());
  for (const tool of tools) {
    const hints = tool.annotations;
    assert.ok(hints, `${tool.name} has annotations`);
    assert.equal(typeof hints.title, "string", `${tool.name}: annotations.title`);
    for (const [hint, value] of Object.entries(EXPECTED[tool.name])) {
      assert.equal(hints[hint], value, `${tool.name}: ${hint}`);
    }
    if (titles) assert.equal(tool.title, hints.title, `${tool.name}: title`);
  }
}

async function modernClient(url, mode) {
  const client = new ModernClient(
    { name: "relay-e2e-modern", version: "1.0.0" },
    { versionNegotiation: { mode } },
  );
  client.onerror = () => {};
  const transport = new ModernTransport(new URL(url));
  await within(15000, `modern client (${JSON.stringify(mode)}): connect`, client.connect(transport));
  return { client, transport };
}

// A stateless request over raw HTTP, with the headers a modern client sends;
// `headers` overrides them (undefined removes one), `meta` the envelope.
function modern(url, method, params = {}, { headers = {}, meta, id = 1 } = {}) {
  const envelope = meta === undefined ? { [VERSION_KEY]: MODERN, [CAPABILITIES_KEY]: {} } : meta;
  const body = { jsonrpc: "2.0", id, method, params: { ...params } };
  if (envelope !== null) body.params._meta = envelope;
  const all = {
    accept: "application/json, text/event-stream",
    "mcp-protocol-version": MODERN,
    "mcp-method": method,
    ...(method === "tools/call" && typeof params.name === "string" ? { "mcp-name": params.name } : {}),
    ...headers,
  };
  for (const [name, value] of Object.entries(all)) if (value === undefined) delete all[name];
  return postJson(url, body, all);
}

describe("MCP eras through the relay", () => {
  let xvfb;
  let relay;
  let app;
  let account;
  let offline; // an account whose computer never connects
  let url;
  const clients = [];
  const file = path.join(tempDir("era-files"), "note.txt");
  const text = "read through both eras ✓\n";

  before(async () => {
    writeFileSync(file, text);
    xvfb = await startXvfb("1280x800x24");
    relay = await Relay.start({ port: PORT, args: ["--registrations-per-hour", "0"] });
    account = await relay.register("era-desktop");
    offline = await relay.register("era-offline");
    app = startApp({
      account,
      display: xvfb.display,
      toolAuthModes: { write_file: "require_enable", shell_exec: "require_enable", desktop_control: "require_enable" },
    });
    url = relay.mcpUrl(account.username);
    await appOnline(relay, account.username, 60000);
  });

  after(async () => {
    await closeAll(clients);
    await app?.stop();
    try {
      await relay?.stop();
    } finally {
      await xvfb?.stop();
    }
  });

  for (const mode of [{ pin: MODERN }, "auto"]) {
    test(`the stateless client (${JSON.stringify(mode)}) lists, reads and sees the screen`, async () => {
      const connected = await modernClient(url, mode);
      clients.push(connected);
      const { client } = connected;
      assert.equal(client.getNegotiatedProtocolVersion(), MODERN);
      assert.equal(client.getServerVersion()?.name, "Corvane");

      const { tools } = await client.listTools();
      assertPresented(tools, { titles: true });

      const read = await callTool(client, "read_file", { path: file });
      assert.deepEqual(read.content, [{ type: "text", text }]);
      const shot = await callTool(client, "screenshot", {}, 30000);
      assert.equal(shot.content.length, 1);
      assert.equal(shot.content[0].type, "image");
      assert.equal(shot.content[0].mimeType, "image/png");
      assert.deepEqual(pngSize(shot.content[0].data), { width: 1280, height: 800 });
    });
  }

  test("the legacy SDK gets its newest version, with titles and annotations, and the screen as an image", async () => {
    const connected = await connectClient(relay, account.username);
    clients.push(connected);
    const { client } = connected;
    assert.equal(client.getServerVersion()?.name, "Corvane");
    // The SDK asks for its newest version, which the relay speaks.
    assert.equal(connected.transport.protocolVersion, "2025-11-25");
    const { tools } = await client.listTools();
    assertPresented(tools, { titles: true });
    const read = await callTool(client, "read_file", { path: file });
    assert.deepEqual(read.content, [{ type: "text", text }]);
    const shot = await callTool(client, "screenshot", {}, 30000);
    assert.equal(shot.content[0].type, "image");
  });

  test("each legacy version gets what it knows of tools, and an unknown one the newest", async () => {
    const cases = [
      // [asked for, answered with, annotations, titles]
      ["2024-11-05", "2024-11-05", false, false],
      ["2025-03-26", "2025-03-26", true, false],
      ["2025-06-18", "2025-06-18", true, true],
      ["2025-11-25", "2025-11-25", true, true],
      ["2023-01-01", "2025-11-25", true, true],
      [MODERN, "2025-11-25", true, true], // asked through the legacy handshake
    ];
    for (const [asked, answered, annotations, titles] of cases) {
      const opened = await rpc(url, "initialize", {
        protocolVersion: asked,
        capabilities: {},
        clientInfo: { name: "raw", version: "1" },
      });
      assert.equal(opened.status, 200, opened.text);
      assert.equal(opened.json.result.protocolVersion, answered, asked);
      const session = opened.headers["mcp-session-id"];
      const listed = await rpc(url, "tools/list", {}, { session });
      for (const tool of listed.json.result.tools) {
        assert.equal("annotations" in tool, annotations, `${asked}: ${tool.name} annotations`);
        assert.equal("title" in tool, titles, `${asked}: ${tool.name} title`);
      }
      assert.equal("resultType" in listed.json.result, false, "no resultType in the legacy era");
    }
  });

  test("with the computer offline, both eras get the same immediate JSON-RPC error", async () => {
    const offlineUrl = relay.mcpUrl(offline.username);
    const legacy = await connectClient(relay, offline.username);
    clients.push(legacy);
    const stateless = await modernClient(offlineUrl, { pin: MODERN });
    clients.push(stateless);
    for (const [era, { client }] of [
      ["legacy", legacy],
      ["stateless", stateless],
    ]) {
      for (const call of [() => client.listTools(), () => client.callTool({ name: "read_file", arguments: { path: file } })]) {
        const started = Date.now();
        await assert.rejects(call(), (error) => {
          assert.equal(error.code, -32000, `${era}: ${error.message}`);
          assert.match(error.message, /offline/);
          return true;
        });
        assert.ok(Date.now() - started < 5000, `${era}: answered at once`);
      }
    }
  });

  test("server/discover and results of the stateless era", async () => {
    const discovered = await modern(url, "server/discover");
    assert.equal(discovered.status, 200, discovered.text);
    const result = discovered.json.result;
    assert.equal(result.resultType, "complete");
    assert.deepEqual(result.supportedVersions, [MODERN]);
    assert.ok(result.capabilities.tools);
    assert.equal(result.serverInfo.name, "Corvane");
    assert.equal(typeof result.instructions, "string");
    assert.equal(discovered.headers["mcp-session-id"], undefined);

    // A session id a client sends is not looked at, and none comes back.
    const listed = await modern(url, "tools/list", {}, { headers: { "mcp-session-id": "no-such" } });
    assert.equal(listed.status, 200, listed.text);
    assert.equal(listed.json.result.resultType, "complete");
    assert.equal(typeof listed.json.result.ttlMs, "number");
    assert.equal(listed.headers["mcp-session-id"], undefined);
    const called = await modern(url, "tools/call", { name: "read_file", arguments: { path: file } }, { id: "own" });
    assert.equal(called.json.id, "own");
    assert.equal(called.json.result.resultType, "complete");
    assert.deepEqual(called.json.result.content, [{ type: "text", text }]);
    // The tool named in Base64, as clients do for names a header cannot carry.
    const encoded = `=?base64?${Buffer.from("read_file").toString("base64")}?=`;
    const named = await modern(url, "tools/call", { name: "read_file", arguments: { path: file } }, { headers: { "mcp-name": encoded } });
    assert.equal(named.status, 200, named.text);

    // Methods the revision dropped are unknown; the era's notifications are accepted.
    const ping = await modern(url, "ping");
    assert.equal(ping.status, 200);
    assert.equal(ping.json.error.code, -32601);
    const note = await postJson(
      url,
      { jsonrpc: "2.0", method: "notifications/cancelled", params: { requestId: 1 } },
      { accept: "application/json", "mcp-protocol-version": MODERN, "mcp-method": "notifications/cancelled" },
    );
    assert.equal(note.status, 202, note.text);
  });

  test("every refusal of the stateless era", async () => {
    const call = { name: "read_file", arguments: { path: file } };
    const cases = [
      // [what, method, params, options, HTTP status, JSON-RPC code]
      ["an unsupported version", "tools/list", {}, { headers: { "mcp-protocol-version": "2099-01-01" }, meta: { [VERSION_KEY]: "2099-01-01", [CAPABILITIES_KEY]: {} } }, 400, -32022],
      ["an unsupported version in the body only", "tools/list", {}, { headers: { "mcp-protocol-version": undefined }, meta: { [VERSION_KEY]: "2099-01-01", [CAPABILITIES_KEY]: {} } }, 400, -32022],
      ["no MCP-Protocol-Version header", "tools/list", {}, { headers: { "mcp-protocol-version": undefined } }, 400, -32020],
      ["a header naming another version", "tools/list", {}, { headers: { "mcp-protocol-version": "2025-11-25" } }, 400, -32020],
      ["no Mcp-Method header", "tools/list", {}, { headers: { "mcp-method": undefined } }, 400, -32020],
      ["an Mcp-Method naming another method", "tools/list", {}, { headers: { "mcp-method": "tools/call" } }, 400, -32020],
      ["no Mcp-Name header on a call", "tools/call", call, { headers: { "mcp-name": undefined } }, 400, -32020],
      ["an Mcp-Name naming another tool", "tools/call", call, { headers: { "mcp-name": "shell_exec" } }, 400, -32020],
      ["an Mcp-Name in broken Base64", "tools/call", call, { headers: { "mcp-name": "=?base64?cmVhZF9maWxl=?=" } }, 400, -32020],
      ["a modern header and no _meta", "tools/list", {}, { meta: null }, 400, -32602],
      ["no client capabilities", "tools/list", {}, { meta: { [VERSION_KEY]: MODERN } }, 400, -32602],
      ["a version that is not a string", "tools/list", {}, { meta: { [VERSION_KEY]: 20260728, [CAPABILITIES_KEY]: {} } }, 400, -32602],
      ["client info without a name", "tools/list", {}, { meta: { [VERSION_KEY]: MODERN, [CAPABILITIES_KEY]: {}, "io.modelcontextprotocol/clientInfo": { version: "1" } } }, 400, -32602],
      ["initialize with a modern header", "initialize", { protocolVersion: MODERN, capabilities: {}, clientInfo: { name: "x", version: "1" } }, { meta: null }, 400, -32020],
    ];
    for (const [what, method, params, options, status, code] of cases) {
      const answer = await modern(url, method, params, options);
      assert.equal(answer.status, status, `${what}: ${answer.text}`);
      assert.equal(answer.json?.error?.code, code, `${what}: ${answer.text}`);
      assert.equal(answer.headers["mcp-session-id"], undefined, what);
      if (code === -32022) {
        assert.ok(answer.json.error.data.supported.includes(MODERN), what);
        assert.equal(answer.json.error.data.requested, "2099-01-01", what);
      }
    }

    // A batch may not hold a stateless request.
    const envelope = { [VERSION_KEY]: MODERN, [CAPABILITIES_KEY]: {} };
    const batch = await postJson(
      url,
      [{ jsonrpc: "2.0", id: 1, method: "tools/list", params: { _meta: envelope } }],
      { accept: "application/json", "mcp-protocol-version": MODERN, "mcp-method": "tools/list" },
    );
    assert.equal(batch.status, 400, batch.text);
    assert.equal(batch.json.error.code, -32600);

    // No GET stream and no session to end.
    for (const [method, headers] of [
      ["GET", { accept: "text/event-stream", "mcp-protocol-version": MODERN }],
      ["DELETE", { "mcp-protocol-version": MODERN }],
      ["DELETE", { "mcp-protocol-version": MODERN, "mcp-session-id": "abc" }],
    ]) {
      const answer = await request(url, { method, headers });
      assert.equal(answer.status, 405, `${method} ${JSON.stringify(headers)}: ${answer.text}`);
    }

    // The Origin rule is the legacy era's.
    const foreign = await modern(url, "tools/list", {}, { headers: { origin: "https://evil.example" } });
    assert.equal(foreign.status, 403, foreign.text);
  });
});
