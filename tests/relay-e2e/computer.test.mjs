// The relay between MCP clients and computers that come, go and misbehave,
// played by fake computers: one WebSocket each that answers one request at
// a time, in order, as the application does.
import assert from "node:assert/strict";
import http from "node:http";
import { after, before, describe, test } from "node:test";

import {
  FakeComputer,
  PORT,
  RefusedUpgrade,
  Relay,
  callTool,
  closeAll,
  connectClient,
  echoTools,
  echoed,
  openSession,
  request,
  rpc,
  secrets,
  sleep,
  until,
  within,
} from "./harness.mjs";

const OFFLINE = -32000;
const TIMED_OUT = -32001;

// A call's JSON-RPC error, from an SDK call that is expected to fail.
async function rpcError(promise) {
  try {
    const result = await promise;
    assert.fail(`expected an error, got ${JSON.stringify(result)}`);
  } catch (error) {
    if (typeof error.code !== "number") throw error; // not a JSON-RPC error
    return error;
  }
}

// Resolves once the relay has read everything `computer` sent so far: its
// pong comes after them, since a link's frames are read in order. A relay
// that closed the link instead has read them too.
function readByRelay(computer) {
  const { ws } = computer;
  if (ws.readyState !== ws.OPEN) return computer.closed;
  return within(
    10000,
    `${computer.label}: the relay's pong`,
    new Promise((resolve) => {
      const done = () => {
        ws.off("pong", done);
        resolve();
      };
      ws.on("pong", done);
      computer.closed.then(done);
      ws.ping();
    }),
  );
}

function assertOffline(error) {
  assert.equal(error.code, OFFLINE, error.message);
  assert.match(error.message, /offline/i);
}

describe("computers and clients", () => {
  let relay;
  const clients = [];
  const computers = [];
  const client = async (account, options) => {
    const made = await connectClient(relay, account.username, options);
    clients.push(made);
    return made;
  };
  const computer = async (account, label, options = {}) => {
    const made = await FakeComputer.connect(relay, account.token, { label, ...options });
    computers.push(made);
    return made;
  };

  before(async () => {
    relay = await Relay.start({
      port: PORT,
      // Every client and computer here comes from 127.0.0.1, and the SDK
      // clients keep their idle connections open: twenty of them at once
      // leave more than the default per-address limit allows.
      args: ["--registrations-per-hour", "0", "--max-connections-per-address", "1000"],
    });
  });
  after(async () => {
    await closeAll(clients);
    await Promise.allSettled(computers.map((c) => c.close({ abrupt: true })));
    await relay?.stop();
  });

  test("two accounts each reach their own computer and never the other's", async () => {
    const alice = await relay.register();
    const bob = await relay.register();
    const aliceComputer = await computer(alice, "alice");
    const bobComputer = await computer(bob, "bob");
    const { client: aliceClient } = await client(alice);
    const { client: bobClient } = await client(bob);
    const answers = await Promise.all([
      callTool(aliceClient, "echo", { from: "alice" }),
      callTool(bobClient, "echo", { from: "bob" }),
      callTool(aliceClient, "echo", { from: "alice" }),
    ]);
    assert.deepEqual(answers.map(echoed), [
      { computer: "alice", arguments: { from: "alice" } },
      { computer: "bob", arguments: { from: "bob" } },
      { computer: "alice", arguments: { from: "alice" } },
    ]);
    assert.ok(aliceComputer.calls().every((c) => c.params.arguments.from === "alice"));
    assert.ok(bobComputer.calls().every((c) => c.params.arguments.from === "bob"));
  });

  test("a computer cannot answer another account's call, even with its id", async () => {
    const alice = await relay.register();
    const mallory = await relay.register();
    const aliceComputer = await computer(alice, "alice");
    const malloryComputer = await computer(mallory, "mallory");
    const { client: aliceClient } = await client(alice);
    const pending = callTool(aliceClient, "hold", { secret: "alice only" });
    await aliceComputer.received(1);
    assert.deepEqual(
      aliceComputer.requests.map((r) => r.params?.name),
      ["hold"],
      "the held call is the only request",
    );
    // Mallory's computer answers every id that Alice's computer was given, in forms a lookup might accept.
    for (const { id } of aliceComputer.requests) {
      for (const forged of [id, String(id), Number(id)]) {
        malloryComputer.ws.send(
          JSON.stringify({
            jsonrpc: "2.0",
            id: forged,
            result: { content: [{ type: "text", text: "forged" }] },
          }),
        );
      }
    }
    await readByRelay(malloryComputer);
    aliceComputer.release();
    assert.deepEqual(echoed(await pending), {
      computer: "alice",
      arguments: { secret: "alice only" },
    });
    assert.deepEqual(malloryComputer.requests, []);
  });

  test("junk from a computer harms neither the relay nor other accounts", async () => {
    const victim = await relay.register();
    const rogue = await relay.register();
    await computer(victim, "victim");
    const rogueComputer = await computer(rogue, "rogue");
    const { client: victimClient } = await client(victim);
    const junk = [
      "not JSON at all",
      "[]",
      "null",
      '{"jsonrpc":"2.0","id":987654321,"result":{}}',
      '{"jsonrpc":"2.0","id":{"nested":[1,2]},"result":{}}',
      '{"jsonrpc":"2.0","method":"tools/call","id":1,"params":{}}',
      `${"[".repeat(100000)}${"]".repeat(100000)}`,
      Buffer.from([0xff, 0xfe, 0x00, 0x01]),
    ];
    for (const message of junk) rogueComputer.ws.send(message);
    await readByRelay(rogueComputer);
    assert.equal((await request(`${relay.url}/healthz`)).status, 200);
    assert.equal(echoed(await callTool(victimClient, "echo")).computer, "victim");
    // The rogue account is either still served or was disconnected; a new link works.
    const again = await computer(rogue, "rogue again");
    const { client: rogueClient } = await client(rogue);
    assert.equal(echoed(await callTool(rogueClient, "echo")).computer, "rogue again");
    assert.equal(again.idClashes.length, 0);
  });

  test("a WebSocket without a valid token is refused with 401 before the upgrade", async () => {
    const account = await relay.register();
    const tampered = account.token.slice(0, -1) + (account.token.endsWith("A") ? "B" : "A");
    const cases = [
      ["a made-up token", "Z".repeat(43)],
      ["a token one character off", tampered],
      ["the token with more after it", `${account.token}x`],
      ["an empty token", ""],
    ];
    for (const [what, token] of cases) {
      secrets.add(token);
      const error = await FakeComputer.connect(relay, token).then(
        () => assert.fail(`${what}: the upgrade was accepted`),
        (e) => e,
      );
      assert.ok(error instanceof RefusedUpgrade, `${what}: ${error.message}`);
      assert.equal(error.status, 401, what);
    }
    const bare = await request(`${relay.url}/ws`, {
      headers: {
        connection: "Upgrade",
        upgrade: "websocket",
        "sec-websocket-version": "13",
        "sec-websocket-key": "dGhlIHNhbXBsZSBub25jZQ==",
      },
    });
    assert.equal(bare.status, 401, "no token at all");
  });

  // "At once": not after the call timeout (five minutes here), which the
  // request's own bound of 30 s stands well below.
  test("with the computer offline a call fails at once with an error that says so", async () => {
    const account = await relay.register();
    const url = relay.mcpUrl(account.username);
    // The relay answers initialize itself, so a session opens all the same.
    const opened = await rpc(
      url,
      "initialize",
      {
        protocolVersion: "2025-06-18",
        capabilities: {},
        clientInfo: { name: "x", version: "1" },
      },
      { timeoutMs: 30000 },
    );
    assert.equal(opened.status, 200, opened.text);
    assert.equal(opened.json.result?.serverInfo?.name, "Corvane", opened.text);
    const offlineSession = opened.headers["mcp-session-id"];
    assert.ok(offlineSession, "no session while the computer is offline");
    for (const [method, params] of [
      ["tools/list", {}],
      ["tools/call", { name: "echo", arguments: {} }],
    ]) {
      const answer = await rpc(url, method, params, { session: offlineSession, timeoutMs: 30000 });
      assert.equal(answer.status, 200, `${method}: ${answer.text}`);
      assert.equal(answer.json.error?.code, OFFLINE, `${method}: ${answer.text}`);
      assert.match(answer.json.error.message, /offline/i);
    }

    // The same once a session exists and its computer has gone.
    const gone = await computer(account, "soon gone");
    const session = await openSession(url);
    const served = await rpc(url, "tools/call", { name: "echo", arguments: {} }, { session });
    assert.equal(JSON.parse(served.json.result.content[0].text).computer, "soon gone");
    await gone.close();
    const later = await rpc(
      url,
      "tools/call",
      { name: "echo", arguments: {} },
      { session, timeoutMs: 30000 },
    );
    assert.equal(later.status, 200, later.text);
    assert.equal(later.json.error?.code, OFFLINE, later.text);
    assert.ok(!gone.requests.some((r) => r.method === "initialize"), "initialize reached it");

    // The session opened while offline is served once a computer is there.
    await computer(account, "arrived");
    const after = await rpc(
      url,
      "tools/call",
      { name: "echo", arguments: {} },
      { session: offlineSession },
    );
    assert.equal(after.status, 200, after.text);
    assert.equal(JSON.parse(after.json.result.content[0].text).computer, "arrived");
  });

  test("a computer that comes back serves the session it left", async () => {
    const account = await relay.register();
    const first = await computer(account, "first");
    const { client: mcp, transport } = await client(account);
    assert.equal(echoed(await callTool(mcp, "echo")).computer, "first");
    const session = transport.sessionId;

    await first.close({ abrupt: true });
    assertOffline(await rpcError(callTool(mcp, "echo")));

    await computer(account, "second");
    const answer = await callTool(mcp, "echo", { n: 2 });
    assert.deepEqual(echoed(answer), { computer: "second", arguments: { n: 2 } });
    assert.equal(transport.sessionId, session);
  });

  test("a newer link replaces the older one, which is closed", async () => {
    const account = await relay.register();
    const older = await computer(account, "older");
    const { client: mcp } = await client(account);
    const held = rpcError(callTool(mcp, "hold", {}, 20000));
    await older.received(1); // the held call

    const newer = await computer(account, "newer");
    // Closed with the code that tells an app another computer took over, so
    // it pauses instead of reconnecting at once and taking the link back.
    const code = await within(10000, "the older link closed", older.closed);
    assert.equal(code, 4000, "the older link was not closed as replaced");
    // The call that the older link can no longer answer fails as offline
    // rather than waiting for its time-out.
    assertOffline(await within(30000, "the call on the replaced link", held));
    const answer = await callTool(mcp, "echo");
    assert.equal(echoed(answer).computer, "newer");
    assert.deepEqual(
      older.requests.map((r) => r.params?.name),
      ["hold"],
      "the older link was asked more than the held call",
    );
    assert.equal(newer.calls("echo").length, 1);
  });

  test("of links opened all at once for one account, exactly one stays and serves", async () => {
    const account = await relay.register();
    const links = await Promise.all(
      Array.from({ length: 12 }, (_, i) => computer(account, `link-${i}`)),
    );
    const open = () => links.filter((link) => link.ws.readyState === link.ws.OPEN);
    await until(20000, "one link left", () => (open().length === 1 ? true : undefined));
    const [survivor] = open();
    const { client: mcp } = await client(account);
    assert.equal(echoed(await callTool(mcp, "echo")).computer, survivor.label);
    for (const link of links) {
      if (link !== survivor) assert.deepEqual(link.requests, [], `${link.label} was asked`);
    }
  });

  for (const abrupt of [false, true]) {
    test(`calls in flight when the computer drops${abrupt ? " without a Close frame" : ""} fail at once as offline`, async () => {
      const account = await relay.register();
      const dropping = await computer(account, "dropping");
      const { client: first } = await client(account);
      const { client: second } = await client(account);
      const calls = [
        callTool(first, "hold", {}, 20000),
        callTool(first, "echo", {}, 20000),
        callTool(second, "hold", {}, 20000),
      ].map(rpcError);
      await dropping.received(1); // at least the first call
      await dropping.close({ abrupt });
      // At once: the client's own time-out (20 s) would fail them otherwise,
      // and not as offline.
      const errors = await within(30000, "calls after the drop", Promise.all(calls));
      errors.forEach(assertOffline);
    });
  }

  test("a client that goes away mid-call does not disturb another client's call", async () => {
    const account = await relay.register();
    const busy = await computer(account, "busy");
    const url = relay.mcpUrl(account.username);
    const leaving = await openSession(url);
    const { client: staying } = await client(account);

    // The leaving client's call runs on the computer while the staying one's waits behind it.
    const body = JSON.stringify({
      jsonrpc: "2.0",
      id: 1,
      method: "tools/call",
      params: { name: "hold", arguments: {} },
    });
    const abandoned = http.request(url, {
      method: "POST",
      agent: false,
      headers: {
        "content-type": "application/json",
        accept: "application/json, text/event-stream",
        "mcp-session-id": leaving,
      },
    });
    const abandonedOutcome = new Promise((resolve) => {
      abandoned.on("response", (res) => resolve(`answered ${res.statusCode}`));
      abandoned.on("error", () => resolve("aborted"));
    });
    abandoned.end(body);
    await busy.received(1); // the held call
    const staying1 = callTool(staying, "echo", { who: "staying" });
    await busy.received(2); // queued on the computer behind the held call
    assert.deepEqual(
      busy.requests.map((r) => r.params?.name),
      ["hold", "echo"],
    );
    abandoned.destroy();
    assert.equal(await within(5000, "abort", abandonedOutcome), "aborted");
    busy.release();

    assert.deepEqual(echoed(await staying1), { computer: "busy", arguments: { who: "staying" } });
    // The computer answered both; the session of the client that left still works.
    const again = await rpc(
      url,
      "tools/call",
      { name: "echo", arguments: { who: "back" } },
      { session: leaving },
    );
    assert.equal(again.status, 200, again.text);
    assert.deepEqual(JSON.parse(again.json.result.content[0].text), {
      computer: "busy",
      arguments: { who: "back" },
    });
    assert.deepEqual(busy.idClashes, []);
  });

  test("twenty clients of one account at once each get their own answers", async () => {
    const account = await relay.register();
    const shared = await computer(account, "shared", {
      // A little work per call, so that calls pile up at the relay.
      answer: async (message, self) => {
        await sleep(2);
        return echoTools(message, self);
      },
    });
    const many = await Promise.all(
      Array.from({ length: 20 }, (_, i) => client(account, { name: `client-${i}` })),
    );
    const sessions = new Set(many.map(({ transport }) => transport.sessionId));
    assert.equal(sessions.size, 20, "each client has its own session");

    const rounds = 3;
    const answers = await Promise.all(
      many.map(async ({ client: mcp }, i) => {
        const mine = [];
        for (let round = 0; round < rounds; round++) {
          // Every client's request ids are 0, 1, 2...: the relay must keep them apart.
          mine.push(echoed(await callTool(mcp, "echo", { client: i, round }, 30000)));
        }
        return mine;
      }),
    );
    answers.forEach((mine, i) => {
      assert.deepEqual(
        mine,
        Array.from({ length: rounds }, (_, round) => ({
          computer: "shared",
          arguments: { client: i, round },
        })),
      );
    });
    assert.equal(shared.calls("echo").length, 20 * rounds);
    assert.deepEqual(shared.idClashes, []);
  });

  test("a large request and a large answer pass whole", async () => {
    const account = await relay.register();
    await computer(account, "sizes");
    const url = relay.mcpUrl(account.username);
    const session = await openSession(url);
    // A few MiB of file content to write, and a screenshot of a large screen coming back.
    const sizes = [
      ["a 4 MiB request", 4 << 20, 16],
      ["a 24 MiB answer", 16, 24 << 20],
    ];
    for (const [what, sent, answered] of sizes) {
      const content = "w".repeat(sent);
      const answer = await rpc(
        url,
        "tools/call",
        {
          name: "reply",
          arguments: {
            content,
            result: { content: [{ type: "text", text: "r".repeat(answered) }] },
          },
        },
        { session, timeoutMs: 60000 },
      ).catch((error) => ({ status: error.message }));
      assert.equal(answer.status, 200, `${what}: ${answer.status} ${answer.text?.slice(0, 200)}`);
      assert.equal(answer.json.result.content[0].text.length, answered, what);
    }
  });

  describe("tool results", () => {
    const png = Buffer.from(
      "89504e470d0a1a0a0000000d4948445200000001000000010806000000",
      "hex",
    ).toString("base64");
    const results = [
      // [what, what the computer answers, what the client gets]
      [
        "a PNG data URL becomes an image item",
        { content: [{ type: "text", text: `data:image/png;base64,${png}` }] },
        { content: [{ type: "image", data: png, mimeType: "image/png" }] },
      ],
      [
        "other text stays as it is",
        { content: [{ type: "text", text: "hello data:image/png;base64,AAAA" }] },
        { content: [{ type: "text", text: "hello data:image/png;base64,AAAA" }] },
      ],
      [
        "a failed call keeps its flag",
        { content: [{ type: "text", text: "'shell_exec' is not enabled" }], isError: true },
        { content: [{ type: "text", text: "'shell_exec' is not enabled" }], isError: true },
      ],
      [
        "two items stay as they are",
        {
          content: [
            { type: "text", text: "a" },
            { type: "text", text: "b" },
          ],
        },
        {
          content: [
            { type: "text", text: "a" },
            { type: "text", text: "b" },
          ],
        },
      ],
    ];
    for (const [what, given, expected] of results) {
      test(what, async () => {
        const account = await relay.register();
        await computer(account, "results");
        const { client: mcp } = await client(account);
        assert.deepEqual(await callTool(mcp, "reply", { result: given }), expected);
      });
    }

    test("a JSON-RPC error of the computer reaches the client", async () => {
      const account = await relay.register();
      await computer(account, "failing", {
        answer: () => ({ error: { code: -32602, message: "bad arguments here" } }),
      });
      const url = relay.mcpUrl(account.username);
      const session = await openSession(url);
      for (const [method, params, id] of [
        ["tools/list", {}, "x-1"],
        ["tools/call", { name: "echo", arguments: {} }, "x-2"],
      ]) {
        const answer = await rpc(url, method, params, { session, id });
        assert.equal(answer.status, 200, `${method}: ${answer.text}`);
        assert.deepEqual(answer.json, {
          jsonrpc: "2.0",
          id,
          error: { code: -32602, message: "bad arguments here" },
        });
      }
    });
  });
});

describe("limits", () => {
  test("calls over the queue limit of an account are refused with 429; the queue drains", async (t) => {
    const limit = 3;
    const relay = await Relay.start({
      port: PORT,
      args: ["--registrations-per-hour", "0", "--queue-limit", String(limit)],
    });
    t.after(() => relay.stop());
    const account = await relay.register();
    const computer = await FakeComputer.connect(relay, account.token, { label: "queued" });
    t.after(() => computer.close({ abrupt: true }));
    const url = relay.mcpUrl(account.username);
    const session = await openSession(url);

    const statuses = [];
    const calls = Array.from({ length: limit + 3 }, (_, i) =>
      rpc(
        url,
        "tools/call",
        { name: "hold", arguments: { i } },
        { session, timeoutMs: 20000 },
      ).then((answer) => {
        statuses.push(answer.status);
        return answer;
      }),
    );
    // The calls over the limit are refused at once; the others wait for the computer.
    await until(20000, "three calls refused", () => (statuses.length >= 3 ? true : undefined), 20);
    assert.deepEqual(statuses.slice(0, 3), [429, 429, 429]);
    // Another account's calls are not held up by this one's full queue.
    const other = await relay.register();
    const otherComputer = await FakeComputer.connect(relay, other.token, { label: "other" });
    t.after(() => otherComputer.close({ abrupt: true }));
    const otherUrl = relay.mcpUrl(other.username);
    const otherCall = await rpc(
      otherUrl,
      "tools/call",
      { name: "echo", arguments: {} },
      {
        session: await openSession(otherUrl),
      },
    );
    assert.equal(otherCall.status, 200, otherCall.text);
    assert.equal(JSON.parse(otherCall.json.result.content[0].text).computer, "other");

    computer.release();
    const answers = await within(10000, "the held calls", Promise.all(calls));
    const served = answers.filter((a) => a.status === 200);
    assert.equal(served.length, limit);
    served.forEach((a) =>
      assert.equal(JSON.parse(a.json.result.content[0].text).computer, "queued"),
    );
    const later = await rpc(url, "tools/call", { name: "echo", arguments: {} }, { session });
    assert.equal(later.status, 200, later.text);
    await relay.stop();
  });

  test("a call that outlives the call timeout fails with -32001; a late answer goes nowhere", async (t) => {
    const relay = await Relay.start({
      port: PORT,
      args: ["--registrations-per-hour", "0", "--call-timeout", "1"],
    });
    t.after(() => relay.stop());
    const initParams = {
      protocolVersion: "2025-06-18",
      capabilities: {},
      clientInfo: { name: "x", version: "1" },
    };

    // A computer that never answers at all: the relay's own initialize is
    // answered, the tools are not.
    const mute = await relay.register();
    const muteComputer = await FakeComputer.connect(relay, mute.token, {
      label: "mute",
      answer: () => new Promise(() => {}),
    });
    t.after(() => muteComputer.close({ abrupt: true }));
    const muteUrl = relay.mcpUrl(mute.username);
    const opened = await rpc(muteUrl, "initialize", initParams, { timeoutMs: 20000 });
    assert.equal(opened.status, 200, opened.text);
    assert.equal(opened.json.result?.serverInfo?.name, "Corvane", opened.text);
    const muteSession = opened.headers["mcp-session-id"];
    // Not before its second is up; the request's own bound of 20 s is the "after".
    const started = Date.now();
    const silent = await rpc(muteUrl, "tools/list", {}, { session: muteSession, timeoutMs: 20000 });
    const silentMs = Date.now() - started;
    assert.equal(silent.status, 200, silent.text);
    assert.equal(silent.json.error?.code, TIMED_OUT, silent.text);
    assert.ok(silentMs >= 900, `after ${silentMs} ms`);
    assert.deepEqual(
      muteComputer.requests.map((r) => r.method),
      ["tools/list"],
    );

    // Each call has its own deadline, also those waiting behind calls the
    // computer is busy with: they all end together, where deadlines counted
    // from the computer's turn would end them in waves, seconds apart.
    const waiting = await relay.register();
    const one = await FakeComputer.connect(relay, waiting.token, { label: "one at a time" });
    t.after(() => one.close({ abrupt: true }));
    const waitingUrl = relay.mcpUrl(waiting.username);
    const waitingSession = await openSession(waitingUrl);
    const queued = await Promise.all(
      Array.from({ length: 24 }, (_, i) =>
        rpc(
          waitingUrl,
          "tools/call",
          { name: "hold", arguments: { i } },
          {
            session: waitingSession,
            timeoutMs: 30000,
          },
        ).then((answer) => ({ answer, at: Date.now() })),
      ),
    );
    for (const { answer } of queued) assert.equal(answer.json?.error?.code, TIMED_OUT, answer.text);
    const ends = queued.map(({ at }) => at);
    const spread = Math.max(...ends) - Math.min(...ends);
    assert.ok(spread < 3000, `answered over ${spread} ms`);
    one.release();

    // A computer that answers too late: its answer must not reach the next call.
    const slow = await relay.register();
    const late = await FakeComputer.connect(relay, slow.token, { label: "late" });
    t.after(() => late.close({ abrupt: true }));
    const url = relay.mcpUrl(slow.username);
    const session = await openSession(url);
    const held = await rpc(
      url,
      "tools/call",
      { name: "hold", arguments: { which: "held" } },
      { session, id: 5, timeoutMs: 20000 },
    );
    assert.equal(held.json.error?.code, TIMED_OUT, held.text);
    assert.equal(held.json.id, 5);
    late.release();
    await until(
      10000,
      "the late answer sent",
      () => (late.unanswered.size === 0 ? true : undefined),
      10,
    );
    const next = await rpc(
      url,
      "tools/call",
      { name: "echo", arguments: { which: "next" } },
      { session, id: 5 },
    );
    assert.equal(next.status, 200, next.text);
    assert.deepEqual(JSON.parse(next.json.result.content[0].text), {
      computer: "late",
      arguments: { which: "next" },
    });

    await relay.stop();
  });

  test("a link that stops answering pings is dropped and its calls fail; a quiet one stays", async (t) => {
    const relay = await Relay.start({
      port: PORT,
      args: ["--registrations-per-hour", "0", "--ping-timeout", "2"],
    });
    t.after(() => relay.stop());
    const quiet = await relay.register();
    const stuck = await relay.register();
    const quietComputer = await FakeComputer.connect(relay, quiet.token, { label: "quiet" });
    const stuckComputer = await FakeComputer.connect(relay, stuck.token, { label: "stuck" });
    t.after(() => quietComputer.close({ abrupt: true }));
    t.after(() => stuckComputer.close({ abrupt: true }));
    const quietUrl = relay.mcpUrl(quiet.username);
    const quietSession = await openSession(quietUrl);
    const stuckUrl = relay.mcpUrl(stuck.username);
    const stuckSession = await openSession(stuckUrl);

    // Dropped after the ping time-out (2 s) rather than the call timeout
    // (five minutes): the request's own bound of 30 s tells them apart.
    const held = rpc(
      stuckUrl,
      "tools/call",
      { name: "hold", arguments: {} },
      {
        session: stuckSession,
        timeoutMs: 30000,
      },
    );
    await stuckComputer.received(1); // the held call
    // A computer whose machine hangs: nothing is read any more, so no ping is answered.
    stuckComputer.ws._socket.pause();
    const answer = await held;
    assert.equal(answer.json?.error?.code, OFFLINE, answer.text);
    assert.match(answer.json.error.message, /offline/i);

    // The quiet computer has been idle as long and is still served.
    const idle = await rpc(
      quietUrl,
      "tools/call",
      { name: "echo", arguments: {} },
      {
        session: quietSession,
      },
    );
    assert.equal(JSON.parse(idle.json.result.content[0].text).computer, "quiet");
    stuckComputer.ws._socket.resume();
    await within(10000, "the stuck link closed", stuckComputer.closed);
    await relay.stop();
  });
});
