// The MCP endpoint as an HTTP peer sees it: both address forms, sessions,
// what the relay answers itself and what it passes on, Origin checks.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";

import {
  FakeComputer,
  PORT,
  Relay,
  initializeParams,
  makeCertificate,
  mcpHeaders,
  openSession,
  postJson,
  request,
  rpc,
} from "./harness.mjs";

describe("MCP endpoint", () => {
  let relay;
  let alice;
  let bob;
  let aliceComputer;
  let bobComputer;
  let url;
  before(async () => {
    relay = await Relay.start({ port: PORT, args: ["--registrations-per-hour", "0"] });
    alice = await relay.register("alice-laptop");
    bob = await relay.register("bob-desktop");
    aliceComputer = await FakeComputer.connect(relay, alice.token, { label: "alice" });
    bobComputer = await FakeComputer.connect(relay, bob.token, { label: "bob" });
    url = relay.mcpUrl(alice.username);
  });
  after(() => relay?.stop());

  // Every method the two computers were asked, in order.
  const methodsSeen = () =>
    [...aliceComputer.requests, ...bobComputer.requests].map((r) => r.method);

  test("the relay answers initialize itself and opens a session; later calls in it reach the account's computer", async () => {
    const seen = methodsSeen().length;
    const answer = await rpc(url, "initialize", initializeParams);
    assert.equal(answer.status, 200, answer.text);
    assert.match(answer.headers["content-type"] ?? "", /^application\/json/);
    const { result } = answer.json;
    assert.equal(result.protocolVersion, initializeParams.protocolVersion);
    assert.deepEqual(result.serverInfo, { name: "Corvane", version: "0.1.0" });
    assert.deepEqual(result.capabilities, { tools: {} });
    assert.equal(typeof result.instructions, "string");
    const session = answer.headers["mcp-session-id"];
    assert.match(session ?? "", /^[\x21-\x7e]+$/);
    // The computer only runs tools: the handshake never reaches it.
    assert.equal(methodsSeen().length, seen, `a computer was asked: ${methodsSeen()}`);

    const listed = await rpc(url, "tools/list", {}, { session });
    assert.equal(listed.status, 200, listed.text);
    assert.ok(listed.json.result.tools.some((tool) => tool.name === "echo"));
    const call = await rpc(
      url,
      "tools/call",
      { name: "echo", arguments: { n: 7 } },
      { session, id: "my-own-id" },
    );
    assert.equal(call.json.id, "my-own-id");
    assert.deepEqual(JSON.parse(call.json.result.content[0].text), {
      computer: "alice",
      arguments: { n: 7 },
    });
    assert.equal(bobComputer.requests.length, 0);
    assert.ok(!methodsSeen().includes("initialize"), "initialize reached a computer");
  });

  test("initialize with a protocolVersion that is missing or not a string gets the newest", async () => {
    const { protocolVersion: _, ...withoutVersion } = initializeParams;
    for (const [what, params] of [
      ["a number", { ...initializeParams, protocolVersion: 5 }],
      ["an object", { ...initializeParams, protocolVersion: { v: "2025-06-18" } }],
      ["none", withoutVersion],
    ]) {
      const answer = await rpc(url, "initialize", params);
      assert.equal(answer.status, 200, `${what}: ${answer.text}`);
      assert.equal(answer.json.result?.protocolVersion, "2025-11-25", `${what}: ${answer.text}`);
      const session = answer.headers["mcp-session-id"];
      const listed = await rpc(url, "tools/list", {}, { session });
      assert.equal(listed.status, 200, `${what}: ${listed.text}`);
      assert.ok(Array.isArray(listed.json.result?.tools), `${what}: ${listed.text}`);
    }
    assert.ok(!methodsSeen().includes("initialize"), "initialize reached a computer");
  });

  test("the subdomain form reaches the same account", async () => {
    const host = relay.userHost(alice.username);
    const seen = methodsSeen().length;
    const answer = await postJson(
      `${relay.url}/mcp`,
      { jsonrpc: "2.0", id: 1, method: "initialize", params: initializeParams },
      mcpHeaders(undefined, { host }),
    );
    assert.equal(answer.status, 200, answer.text);
    assert.equal(answer.json.result.serverInfo.name, "Corvane");
    assert.equal(methodsSeen().length, seen, "initialize reached a computer");
    const session = answer.headers["mcp-session-id"];
    const call = await postJson(
      `${relay.url}/mcp`,
      { jsonrpc: "2.0", id: 2, method: "tools/call", params: { name: "echo", arguments: {} } },
      mcpHeaders(session, { host }),
    );
    assert.equal(JSON.parse(call.json.result.content[0].text).computer, "alice");
    // The session is the account's, whichever form names it.
    const byPath = await rpc(url, "tools/call", { name: "echo", arguments: {} }, { session });
    assert.equal(JSON.parse(byPath.json.result.content[0].text).computer, "alice");
    assert.equal(bobComputer.requests.length, 0);
  });

  test("a session is asked for, must be known, and ends with DELETE", async () => {
    const session = await openSession(url);
    const bobSession = await openSession(relay.mcpUrl(bob.username));
    const before = methodsSeen().length;
    const cases = [
      // [what, session header, expected status]
      ["without a session", undefined, 400],
      ["with an unknown session", "no-such-session", 404],
      ["with another account's session", bobSession, 404],
    ];
    for (const [what, id, status] of cases) {
      const answer = await rpc(url, "tools/call", { name: "echo", arguments: {} }, { session: id });
      assert.equal(answer.status, status, `${what}: ${answer.text}`);
    }
    assert.equal(methodsSeen().length, before, "a refused call reached a computer");

    const ended = await request(url, { method: "DELETE", headers: mcpHeaders(session) });
    assert.equal(ended.status, 204, ended.text);
    const afterEnd = await rpc(url, "tools/list", {}, { session });
    assert.equal(afterEnd.status, 404, afterEnd.text);
    // Bob's session is untouched.
    const bobs = await rpc(relay.mcpUrl(bob.username), "tools/list", {}, { session: bobSession });
    assert.equal(bobs.status, 200, bobs.text);
  });

  test("ping, notifications and responses are not passed to the computer", async () => {
    const session = await openSession(url);
    const before = aliceComputer.requests.length;
    const ping = await rpc(url, "ping", undefined, { session, id: 41 });
    assert.equal(ping.status, 200, ping.text);
    assert.deepEqual(ping.json, { jsonrpc: "2.0", id: 41, result: {} });

    const accepted = [
      ["initialized notification", { jsonrpc: "2.0", method: "notifications/initialized" }],
      [
        "cancelled notification",
        { jsonrpc: "2.0", method: "notifications/cancelled", params: { requestId: 3 } },
      ],
      ["a response", { jsonrpc: "2.0", id: "from-client", result: {} }],
      [
        "an error response",
        { jsonrpc: "2.0", id: "from-client", error: { code: -1, message: "no" } },
      ],
    ];
    for (const [what, message] of accepted) {
      const answer = await postJson(url, message, mcpHeaders(session));
      assert.equal(answer.status, 202, `${what}: ${answer.status} ${answer.text}`);
    }
    assert.equal(aliceComputer.requests.length, before);
    assert.deepEqual(aliceComputer.others, []);
  });

  test("GET is not offered", async () => {
    const session = await openSession(url);
    for (const headers of [
      mcpHeaders(session, { accept: "text/event-stream" }),
      { accept: "text/event-stream" },
    ]) {
      const answer = await request(url, { headers });
      assert.equal(answer.status, 405, answer.text);
    }
  });

  test("an unknown user name is 404 in both forms", async () => {
    const nobody = "a".repeat(26);
    const byPath = await rpc(relay.mcpUrl(nobody), "initialize", initializeParams);
    assert.equal(byPath.status, 404, byPath.text);
    const byHost = await rpc(`${relay.url}/mcp`, "initialize", initializeParams, {
      headers: { host: relay.userHost(nobody) },
    });
    assert.equal(byHost.status, 404, byHost.text);
  });

  const invalid = [
    // Whatever a client sends, the relay answers with a status and stays up.
    ["not JSON", '{"jsonrpc": "2.0", '],
    ["a JSON number", "42"],
    ["deeply nested JSON", `${"[".repeat(100000)}${"]".repeat(100000)}`],
    ["a request whose method is a number", '{"jsonrpc":"2.0","id":1,"method":5}'],
  ];
  for (const [what, body] of invalid) {
    test(`a body that is ${what} is refused`, async () => {
      const session = await openSession(url);
      const seen = aliceComputer.requests.length;
      const answer = await postJson(url, body, mcpHeaders(session));
      const refused =
        (answer.status >= 400 && answer.status < 500) ||
        (answer.status === 200 && answer.json?.error);
      assert.ok(refused, `${answer.status} ${answer.text.slice(0, 200)}`);
      assert.equal(aliceComputer.requests.length, seen);
      assert.equal((await request(`${relay.url}/healthz`)).status, 200);
    });
  }

  describe("Origin", () => {
    const origins = [
      // [Origin header, allowed]
      [undefined, true],
      [`http://localhost:${PORT}`, true],
      ["USER_SUBDOMAIN", true],
      // A page on another local port is another site: allowed only when named.
      ["http://127.0.0.1:5173", false],
      ["http://localhost:3000", false],
      ["http://[::1]:8080", false],
      [`http://127.0.0.1:${PORT}`, false],
      ["https://evil.example", false],
      [`http://localhost.evil.example:${PORT}`, false],
      [`http://evillocalhost:${PORT}`, false],
      [`http://127.0.0.1.evil.example:${PORT}`, false],
      ["null", false],
    ];
    for (const [origin, allowed] of origins) {
      test(`${origin ?? "none"} is ${allowed ? "allowed" : "refused with 403"}`, async () => {
        const headers = {};
        if (origin)
          headers.origin =
            origin === "USER_SUBDOMAIN" ? `http://${relay.userHost(alice.username)}` : origin;
        const opened = await rpc(url, "initialize", initializeParams, { headers });
        assert.equal(opened.status, allowed ? 200 : 403, opened.text);
        // Within a session too, where a call would reach the computer.
        const session = await openSession(url);
        const seen = aliceComputer.requests.length;
        const call = await rpc(
          url,
          "tools/call",
          { name: "echo", arguments: {} },
          { session, headers },
        );
        if (allowed) {
          assert.equal(call.status, 200, call.text);
          assert.equal(JSON.parse(call.json.result.content[0].text).computer, "alice");
          return;
        }
        assert.equal(call.status, 403, call.text);
        assert.equal(aliceComputer.requests.length, seen, "a refused request reached the computer");
      });
    }
  });
});

describe("over TLS", () => {
  let relay;
  before(async () => {
    relay = await Relay.start({
      port: PORT,
      tls: makeCertificate(),
      args: ["--registrations-per-hour", "0"],
    });
  });
  after(() => relay?.stop());

  test("registration, the computer's wss link and MCP calls work with https", async () => {
    const account = await relay.register("tls-laptop");
    const computer = await FakeComputer.connect(relay, account.token, { label: "tls" });
    const url = relay.mcpUrl(account.username);
    const ca = relay.ca;
    const session = await openSession(url, {}, { ca });
    const call = await rpc(
      url,
      "tools/call",
      { name: "echo", arguments: { over: "tls" } },
      { session, ca },
    );
    assert.equal(call.status, 200, call.text);
    assert.deepEqual(JSON.parse(call.json.result.content[0].text), {
      computer: "tls",
      arguments: { over: "tls" },
    });
    await computer.close();
  });

  test("plain HTTP on the TLS port creates nothing", async () => {
    const plain = await postJson(`http://127.0.0.1:${PORT}/auth/register`, {
      deviceId: "plain",
    }).catch((error) => ({ status: `refused: ${error.message}`, json: undefined }));
    assert.notEqual(plain.status, 200);
    assert.equal(plain.json?.token, undefined);
  });

  test("SIGTERM ends it with 0", async () => {
    const ended = await relay.stop();
    assert.equal(ended.code, 0, relay.child.tail());
  });
});
