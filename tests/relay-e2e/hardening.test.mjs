// The relay against peers that send what a careless server would misread or
// choke on, and the parts of its behaviour an operator relies on: the health
// check when the database is stuck, what registration accepts, Origin and
// Content-Type, framing that two parsers could read two ways, one data
// directory per relay, and a log that counts instead of repeating.
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import https from "node:https";
import path from "node:path";
import { after, before, describe, test } from "node:test";

import {
  Child,
  FakeComputer,
  PORT,
  RefusedUpgrade,
  Relay,
  echoTools,
  initializeParams,
  makeCertificate,
  mcpHeaders,
  openSession,
  postJson,
  relayBinary,
  request,
  rpc,
  secrets,
  sleep,
  until,
  within,
} from "./harness.mjs";
import {
  Opcode,
  RawConnection,
  clientFrame,
  closePayload,
  httpRequest,
  upgradeRequest,
} from "./raw.mjs";

const OFFLINE = -32000;
const TIMED_OUT = -32001;
const NO_LIMIT = ["--registrations-per-hour", "0"];

// Accounts in relay.db, read beside the running relay (WAL: readers never wait).
function accountRows(dataDir) {
  const read = spawnSync(
    "python3",
    [
      "-c",
      "import sqlite3, sys\n" +
        "db = sqlite3.connect('file:' + sys.argv[1] + '?mode=ro', uri=True, timeout=5)\n" +
        "print(db.execute('SELECT count(*) FROM accounts').fetchone()[0])",
      path.join(dataDir, "relay.db"),
    ],
    { encoding: "utf8", timeout: 10000 },
  );
  if (read.status !== 0) throw new Error(`reading relay.db: ${read.stderr}`);
  return Number(read.stdout.trim());
}

// Another process with relay.db's write lock (BEGIN EXCLUSIVE) until stop().
async function holdWriteLock(dataDir) {
  const holder = new Child(
    "python3",
    [
      "-c",
      "import sqlite3, sys\n" +
        "db = sqlite3.connect(sys.argv[1], isolation_level=None, timeout=10)\n" +
        "db.execute('BEGIN EXCLUSIVE')\n" +
        "print('locked', flush=True)\n" +
        "sys.stdin.read()",
      path.join(dataDir, "relay.db"),
    ],
    { stdio: ["pipe", "pipe", "pipe"], name: "python3 lock holder" },
  );
  holder.proc.stdout.setEncoding("utf8");
  let out = "";
  await within(
    15000,
    "relay.db locked by another process",
    new Promise((resolve, reject) => {
      holder.proc.stdout.on("data", (chunk) => {
        out += chunk;
        if (out.includes("locked")) resolve();
      });
      holder.exited.then(() => reject(new Error(`lock holder ended: ${holder.tail()}`)));
    }),
  );
  return holder;
}

// The relay's log lines written after `mark` (an offset into its stderr).
function linesSince(relay, mark) {
  return relay.stderr.slice(mark).split("\n").filter(Boolean);
}

const isAccessLine = (line) => / corvane-relay: access /.test(line);

describe("health check", () => {
  test("is 503 at once while another process holds the database's write lock; readers carry on; 200 after", async (t) => {
    const relay = await Relay.start({ port: PORT, args: NO_LIMIT });
    t.after(() => relay.stop());
    const account = await relay.register("reader");
    const computer = await FakeComputer.connect(relay, account.token, { label: "reader" });
    t.after(() => computer.close({ abrupt: true }));
    const url = relay.mcpUrl(account.username);
    const session = await openSession(url);

    const lock = await holdWriteLock(relay.dataDir);
    t.after(() => lock.stop());
    // "At once": not after SQLite's busy wait of seconds.
    const health = await request(`${relay.url}/healthz`, { timeoutMs: 3000 });
    assert.equal(health.status, 503, health.text);
    assert.equal(health.json?.status, "unavailable", health.text);
    assert.equal(typeof health.json?.error, "string", health.text);

    // A registration waits on the lock meanwhile; another account's call only
    // reads, which WAL allows, and must not wait behind it.
    const registering = postJson(
      `${relay.url}/auth/register`,
      { deviceId: "while-locked" },
      {},
      { timeoutMs: 20000 },
    ).catch((error) => ({ status: error.message }));
    await sleep(200);
    const call = await rpc(
      url,
      "tools/call",
      { name: "echo", arguments: { during: "lock" } },
      { session, timeoutMs: 3000 },
    );
    assert.equal(call.status, 200, call.text);
    assert.deepEqual(JSON.parse(call.json.result.content[0].text).arguments, { during: "lock" });

    await lock.stop();
    const registered = await registering;
    if (registered.json?.token) secrets.add(registered.json.token);
    await until(10000, "/healthz 200 once the lock is gone", async () => {
      const again = await request(`${relay.url}/healthz`, { timeoutMs: 3000 });
      return again.status === 200 && again.json?.status === "ok" ? true : undefined;
    });
  });
});

describe("registration's request", () => {
  let relay;
  before(async () => {
    relay = await Relay.start({ port: PORT, args: NO_LIMIT });
  });
  after(() => relay?.stop());

  const json = { "content-type": "application/json" };
  const cases = [
    // [what, headers, status]
    ["JSON without an Origin", json, 200],
    ["JSON with a charset", { "content-type": "application/json; charset=utf-8" }, 200],
    ["JSON from the public origin", { ...json, origin: `http://localhost:${PORT}` }, 200],
    ["no Content-Type", {}, 415],
    ["text/plain", { "content-type": "text/plain" }, 415],
    [
      "text/plain naming JSON in a parameter",
      { "content-type": "text/plain; a=application/json" },
      415,
    ],
    ["a form", { "content-type": "application/x-www-form-urlencoded" }, 415],
    ["a foreign Origin", { ...json, origin: "https://evil.example" }, 403],
    ["the Origin null", { ...json, origin: "null" }, 403],
  ];
  for (const [what, headers, status] of cases) {
    test(`${what}: ${status}${status === 200 ? "" : ", no account"}`, async () => {
      const before = accountRows(relay.dataDir);
      const answer = await request(`${relay.url}/auth/register`, {
        method: "POST",
        headers,
        body: JSON.stringify({ deviceId: `ct-${status}` }),
      });
      if (answer.json?.token) secrets.add(answer.json.token);
      assert.equal(answer.status, status, answer.text);
      assert.equal(accountRows(relay.dataDir), before + (status === 200 ? 1 : 0));
      if (status !== 200) assert.equal(answer.json?.token, undefined);
    });
  }
});

describe("registrations per hour, IPv6 by its /64", () => {
  test("addresses of one /64 share the limit; another /64 and IPv4 do not", async (t) => {
    const relay = await Relay.start({
      port: PORT,
      args: ["--trust-forwarded-for", "--registrations-per-hour", "2"],
    });
    t.after(() => relay.stop());
    const steps = [
      // [X-Forwarded-For, status]: in this order, within the hour
      ["2001:db8::1", 200],
      ["2001:db8::2", 200],
      ["2001:db8::3", 429],
      ["2001:0db8:0000:0000:ffff:ffff:ffff:ffff", 429],
      ["2001:db8:0:1::1", 200],
      ["198.51.100.1", 200],
    ];
    for (const [address, status] of steps) {
      const answer = await postJson(
        `${relay.url}/auth/register`,
        { deviceId: "v6" },
        { "x-forwarded-for": address },
      );
      if (answer.json?.token) secrets.add(answer.json.token);
      assert.equal(answer.status, status, `${address}: ${answer.text}`);
    }
  });
});

describe("MCP endpoint: Content-Type", () => {
  let relay;
  let computer;
  let url;
  before(async () => {
    relay = await Relay.start({ port: PORT, args: NO_LIMIT });
    const account = await relay.register("content-type");
    computer = await FakeComputer.connect(relay, account.token, { label: "ct" });
    url = relay.mcpUrl(account.username);
  });
  after(async () => {
    await computer?.close({ abrupt: true });
    await relay?.stop();
  });

  const cases = [
    // [Content-Type, allowed]
    ["application/json", true],
    ["application/json; charset=utf-8", true],
    ["application/json;charset=UTF-8", true],
    ["text/plain; a=application/json", false],
    ["application/json-seq", false],
    ["multipart/mixed; boundary=application/json", false],
    ["text/plain", false],
  ];
  for (const [contentType, allowed] of cases) {
    test(`${contentType}: ${allowed ? "read" : "415"}`, async () => {
      const headers = { "content-type": contentType };
      const opened = await rpc(url, "initialize", initializeParams, { headers });
      assert.equal(opened.status, allowed ? 200 : 415, opened.text);
      // A call in a session, which the computer would be asked.
      const session = await openSession(url);
      const seen = computer.requests.length;
      const call = await rpc(
        url,
        "tools/call",
        { name: "echo", arguments: {} },
        { session, headers },
      );
      if (allowed) {
        assert.equal(call.status, 200, call.text);
        assert.equal(JSON.parse(call.json.result.content[0].text).computer, "ct");
        return;
      }
      assert.equal(call.status, 415, call.text);
      assert.equal(computer.requests.length, seen, "a refused request reached the computer");
    });
  }
});

describe("MCP endpoint: Origins named with --allow-origin", () => {
  let relay;
  let account;
  let computer;
  before(async () => {
    relay = await Relay.start({
      port: PORT,
      args: [
        ...NO_LIMIT,
        "--allow-origin",
        "http://localhost:3000",
        "--allow-origin",
        "https://tools.example.com",
      ],
    });
    account = await relay.register("origins");
    computer = await FakeComputer.connect(relay, account.token, { label: "origins" });
  });
  after(async () => {
    await computer?.close({ abrupt: true });
    await relay?.stop();
  });

  const origins = [
    // [Origin, allowed]; USER stands for the account's own subdomain
    [`http://localhost:${PORT}`, true],
    [`http://USER.localhost:${PORT}`, true],
    ["http://localhost:3000", true],
    ["https://tools.example.com", true],
    ["http://localhost:3001", false],
    ["http://tools.example.com", false],
    ["https://localhost:3000", false],
    [`https://localhost:${PORT}`, false],
    ["http://localhost", false],
    [`http://127.0.0.1:${PORT}`, false],
    ["http://127.0.0.1:5173", false],
    ["http://[::1]:8080", false],
  ];
  for (const [shown, allowed] of origins) {
    test(`${shown} is ${allowed ? "allowed" : "refused with 403"}`, async () => {
      const origin = shown.replace("USER", account.username);
      const url = relay.mcpUrl(account.username);
      const answer = await rpc(url, "initialize", initializeParams, { headers: { origin } });
      assert.equal(answer.status, allowed ? 200 : 403, answer.text);
      // A call in a session, which the computer would be asked.
      const session = await openSession(url);
      const seen = computer.requests.length;
      const call = await rpc(
        url,
        "tools/call",
        { name: "echo", arguments: {} },
        { session, headers: { origin } },
      );
      assert.equal(call.status, allowed ? 200 : 403, call.text);
      if (allowed) assert.equal(JSON.parse(call.json.result.content[0].text).computer, "origins");
      else assert.equal(computer.requests.length, seen, "a refused request reached the computer");
    });
  }
});

describe("a computer's answers of the wrong types", () => {
  let relay;
  let computer;
  let account;
  // What the computer gets wrong, chosen by the client's request: by the
  // cursor of a tools/list, by the tool's name of a tools/call.
  const wrongly = (message, self) => {
    if (message.method === "tools/list") {
      const wrong = {
        "tools-string": { tools: "read_file" },
        "result-string": "just text",
        "tool-items": {
          tools: [
            7,
            null,
            "read_file",
            { name: 7, inputSchema: { type: "object" } },
            { name: "read_file", annotations: "none", inputSchema: { type: "object" } },
          ],
        },
      };
      if (message.params?.cursor in wrong) return wrong[message.params.cursor];
    }
    if (message.method === "tools/call") {
      const wrong = {
        "numeric-type": { content: [{ type: 7, text: "seven" }] },
        "numeric-text": { content: [{ type: "text", text: 7 }] },
        "content-object": { content: { type: "text", text: "not a list" } },
        "result-string": "just text",
      };
      if (message.params?.name in wrong) return wrong[message.params.name];
    }
    return echoTools(message, self);
  };
  before(async () => {
    relay = await Relay.start({ port: PORT, args: NO_LIMIT });
    account = await relay.register("wrong-types");
    computer = await FakeComputer.connect(relay, account.token, {
      label: "wrong",
      answer: wrongly,
    });
  });
  after(async () => {
    await computer?.close({ abrupt: true });
    await relay?.stop();
  });

  const cases = [
    // [what, method, params, logged, what else the client's answer must show]
    [
      "tools that is not a list in the answer to tools/list",
      "tools/list",
      { cursor: "tools-string" },
      true,
    ],
    [
      "a result that is a string in the answer to tools/list",
      "tools/list",
      { cursor: "result-string" },
      true,
    ],
    [
      "tools of the wrong types in the answer to tools/list",
      "tools/list",
      { cursor: "tool-items" },
      false,
      (json) => {
        // Those it cannot present pass as they are; the one it can is presented.
        const tools = json.result?.tools;
        assert.equal(tools?.length, 5, JSON.stringify(json));
        assert.deepEqual(tools.slice(0, 4), [
          7,
          null,
          "read_file",
          { name: 7, inputSchema: { type: "object" } },
        ]);
        assert.equal(tools[4].annotations?.title, "Read a file", JSON.stringify(tools[4]));
      },
    ],
    ["a content item of type 7", "tools/call", { name: "numeric-type", arguments: {} }, true],
    [
      "a text item whose text is a number",
      "tools/call",
      { name: "numeric-text", arguments: {} },
      false,
    ],
    ["content that is an object", "tools/call", { name: "content-object", arguments: {} }, false],
    ["a result that is a string", "tools/call", { name: "result-string", arguments: {} }, false],
  ];
  for (const [what, method, params, logged, check] of cases) {
    test(`${what}: the client gets an answer${logged ? ", the relay logs it" : ""}, the connection stays`, async (t) => {
      const session = await openSession(relay.mcpUrl(account.username));
      const connection = await RawConnection.open(PORT);
      t.after(() => connection.destroy());
      const target = `/u/${account.username}/mcp`;
      const mark = relay.stderr.length;
      connection.write(
        httpRequest("POST", target, {
          headers: { "content-type": "application/json", ...mcpHeaders(session) },
          body: JSON.stringify({ jsonrpc: "2.0", id: "wrong-1", method, params }),
        }),
      );
      const answer = await connection.response();
      assert.equal(answer.json?.id, "wrong-1", `${answer.status} ${answer.text}`);
      assert.ok("result" in answer.json || "error" in answer.json, answer.text);
      check?.(answer.json);
      if (logged) {
        await until(3000, "a log line about the answer", () =>
          linesSince(relay, mark).some((line) => !isAccessLine(line)) ? true : undefined,
        );
      }
      // Keep-alive: the same connection takes the next request.
      connection.write(httpRequest("GET", "/healthz"));
      const next = await connection.response();
      assert.equal(next.status, 200, next.text);
    });
  }
});

describe("HTTP framing", () => {
  let relay;
  let account;
  before(async () => {
    relay = await Relay.start({ port: PORT, args: NO_LIMIT });
    account = await relay.register("framing");
  });
  after(() => relay?.stop());

  // Each hides a second request where a server that reads the framing another
  // way than the proxy in front of it would find one.
  const hidden = "GET /healthz HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  const head = "GET /healthz HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  const lastChunk = "0\r\n\r\n";
  const ambiguous = [
    // [what, request bytes]
    ["Transfer-Encoding: xchunked", `${head}Transfer-Encoding: xchunked\r\n\r\n${hidden}`],
    [
      "Content-Length with Transfer-Encoding",
      `${head}Content-Length: ${lastChunk.length + hidden.length}\r\n` +
        `Transfer-Encoding: chunked\r\n\r\n${lastChunk}${hidden}`,
    ],
    [
      "two different Content-Lengths",
      `${head}Content-Length: 0\r\nContent-Length: ${hidden.length}\r\n\r\n${hidden}`,
    ],
    ["bare LF line ends", head.replaceAll("\r\n", "\n") + "\n"],
    ["one header line ended by a bare LF", `${head}X-Other: a\nX-Hidden: b\r\n\r\n`],
  ];
  for (const [what, bytes] of ambiguous) {
    test(`${what}: 400, and nothing read after it`, async (t) => {
      const connection = await RawConnection.open(PORT);
      t.after(() => connection.destroy());
      // One more request behind it, which a relay that carried on would answer.
      connection.write(bytes, httpRequest("GET", "/healthz"));
      const answer = await connection.response(5000);
      assert.equal(answer.status, 400, answer.text);
      const rest = await connection.endWithin(5000);
      assert.equal(rest.length, 0, `more after the 400: ${rest.toString("latin1").slice(0, 200)}`);
    });
  }

  const afterUpgrade = [
    // [what, frame sent with the upgrade request, check of the relay's first frame]
    [
      "a Ping is answered with its Pong",
      clientFrame(Opcode.ping, "right behind the upgrade"),
      (frame) => {
        assert.equal(frame.opcode, Opcode.pong);
        assert.equal(frame.payload.toString(), "right behind the upgrade");
      },
    ],
    [
      "a Close is answered with a Close",
      clientFrame(Opcode.close, closePayload(1000, "bye")),
      (frame) => assert.equal(frame.opcode, Opcode.close),
    ],
  ];
  for (const [what, frame, check] of afterUpgrade) {
    test(`bytes in the same write as the WebSocket upgrade are read: ${what}`, async (t) => {
      const connection = await RawConnection.open(PORT);
      t.after(() => connection.destroy());
      connection.write(upgradeRequest(PORT, account.token), frame);
      const upgraded = await connection.response();
      assert.equal(upgraded.status, 101, upgraded.text);
      check(await connection.frame(5000));
    });
  }
});

describe("log", () => {
  let relay;
  before(async () => {
    relay = await Relay.start({ port: PORT, args: NO_LIMIT });
  });
  after(() => relay?.stop());

  test("50 refused computer links are logged a handful of times, then counted", async () => {
    const refuse = async (i) => {
      const token = `refused-${i}-`.padEnd(43, "x");
      secrets.add(token);
      const error = await FakeComputer.connect(relay, token).then(
        () => assert.fail("an unknown token was let in"),
        (e) => e,
      );
      assert.ok(error instanceof RefusedUpgrade, error.message);
      assert.equal(error.status, 401);
    };
    const mark = relay.stderr.length;
    for (let i = 0; i < 50; i++) await refuse(i);
    await sleep(500);
    const burst = linesSince(relay, mark);
    assert.ok(burst.length <= 5, `logged ${burst.length} times:\n${burst.slice(0, 8).join("\n")}`);

    // Past the 10 s window what was held back shows as a count, at the latest
    // with the next refusal.
    await sleep(10500);
    await refuse(50);
    const counted = await until(3000, "a line with the count of refusals", () =>
      linesSince(relay, mark).find((line) => /\(\d+ like this within/.test(line)),
    );
    const [, more] = /\((\d+) like this within/.exec(counted);
    assert.ok(Number(more) === 49 || Number(more) === 50, counted);
    const all = linesSince(relay, mark);
    assert.ok(all.length <= 6, `logged ${all.length} times in all`);
  });
});

describe("access log", () => {
  let relay;
  const computers = [];
  const usernames = [];
  const tools = async (message, computer) => {
    if (message.method === "tools/call") {
      const name = message.params?.name ?? "";
      if (name.startsWith("held")) await computer.hold();
      if (name === "fails")
        return { content: [{ type: "text", text: "it failed" }], isError: true };
      if (name === "rpc-error") return { error: { code: -32602, message: "Unknown tool" } };
    }
    return echoTools(message, computer);
  };
  before(async () => {
    relay = await Relay.start({
      port: PORT,
      args: [...NO_LIMIT, "--call-timeout", "3", "--queue-limit", "2"],
    });
  });
  after(async () => {
    for (const computer of computers) computer.release();
    await Promise.allSettled(computers.map((c) => c.close({ abrupt: true })));
    await relay?.stop();
  });

  // Each case its own account, so that a held call blocks nothing else.
  const setUp = async (label) => {
    const account = await relay.register(label);
    usernames.push(account.username);
    const computer = await FakeComputer.connect(relay, account.token, { label, answer: tools });
    computers.push(computer);
    const url = relay.mcpUrl(account.username);
    const session = await openSession(url);
    const call = (name, options = {}) =>
      rpc(url, "tools/call", { name, arguments: {} }, { session, ...options });
    return { computer, call, url, session };
  };
  const rpcCode = (answer) => answer.json?.error?.code;

  const cases = [
    // [outcome, tool, what the client and the computer do]
    [
      "ok",
      "echo",
      async ({ call }) => {
        const answer = await call("echo");
        assert.equal(answer.status, 200, answer.text);
        assert.ok(answer.json.result, answer.text);
      },
    ],
    [
      "tool_error",
      "fails",
      async ({ call }) => {
        const answer = await call("fails");
        assert.equal(answer.json?.result?.isError, true, answer.text);
      },
    ],
    [
      "offline",
      "after-close",
      async ({ call, computer }) => {
        await computer.close();
        assert.equal(rpcCode(await call("after-close")), OFFLINE);
      },
    ],
    [
      "dropped",
      "held-dropped",
      async ({ call, computer }) => {
        const pending = call("held-dropped");
        await computer.received(1);
        await computer.close({ abrupt: true });
        assert.equal(rpcCode(await pending), OFFLINE);
      },
    ],
    [
      "timed_out",
      "held-timeout",
      async ({ call }) => {
        assert.equal(rpcCode(await call("held-timeout")), TIMED_OUT);
      },
    ],
    [
      "queue_full",
      "over-the-limit",
      async ({ call, computer }) => {
        const held = [call("held-first"), call("held-second")];
        await computer.received(2);
        const answer = await call("over-the-limit");
        assert.equal(answer.status, 429, answer.text);
        await Promise.allSettled(held);
      },
    ],
    [
      "client_gone",
      "held-gone",
      async ({ call, computer }) => {
        const gone = call("held-gone", { timeoutMs: 1000 }).then(
          () => assert.fail("the held call was answered"),
          () => {},
        );
        await computer.received(1);
        await gone;
      },
    ],
  ];
  for (const [outcome, tool, run] of cases) {
    test(`a call that ends ${outcome} has one line with its account, client, tool, time and outcome`, async () => {
      const mark = relay.stderr.length;
      await run(await setUp(`log-${outcome}`));
      const pattern = new RegExp(
        `^\\S+ corvane-relay: access account=\\d+ client=127\\.0\\.0\\.1 method=tools/call tool=${tool} ms=\\d+ outcome=(\\w+)$`,
      );
      const line = await until(6000, `the access line of ${tool}`, () =>
        linesSince(relay, mark).find((l) => l.includes(` tool=${tool} `)),
      );
      assert.match(line, pattern);
      assert.equal(pattern.exec(line)[1], outcome, line);
      await sleep(200);
      const all = linesSince(relay, mark).filter((l) => l.includes(` tool=${tool} `));
      assert.equal(all.length, 1, all.join("\n"));
    });
  }

  test("initialize and tools/list have a line each, with no tool", async () => {
    const mark = relay.stderr.length;
    const { computer, url, session } = await setUp("log-housekeeping");
    const listed = await rpc(url, "tools/list", {}, { session });
    assert.equal(listed.status, 200, listed.text);
    const pattern = (method) =>
      new RegExp(
        `^\\S+ corvane-relay: access account=\\d+ client=127\\.0\\.0\\.1 method=${method} tool=- ms=\\d+ outcome=ok$`,
      );
    await until(3000, "the access line of tools/list", () =>
      linesSince(relay, mark).find((l) => l.includes(" method=tools/list ")),
    );
    await sleep(200);
    const lines = linesSince(relay, mark).filter(isAccessLine);
    assert.equal(lines.length, 2, lines.join("\n"));
    assert.match(lines[0], pattern("initialize"));
    assert.match(lines[1], pattern("tools/list"));
    // The relay answered initialize itself; only tools/list reached the computer.
    assert.deepEqual(computer.requests.map((r) => r.method), ["tools/list"]);
  });

  test("a JSON-RPC error from the computer is logged as an error outcome", async () => {
    const mark = relay.stderr.length;
    const { call } = await setUp("log-rpc-error");
    assert.equal(rpcCode(await call("rpc-error")), -32602);
    const line = await until(3000, "the access line of rpc-error", () =>
      linesSince(relay, mark).find((l) => l.includes(" tool=rpc-error ")),
    );
    assert.match(line, / outcome=(tool_error|error)$/);
  });

  test("no user name reaches the log", () => {
    assert.ok(usernames.length > 0, "no accounts made above");
    for (const username of usernames) assert.ok(!relay.stderr.includes(username), username);
  });
});

describe("one relay per data directory", () => {
  test("a second relay on the same directory exits non-zero and says so; the first serves on", async (t) => {
    const first = await Relay.start({ port: PORT, args: NO_LIMIT });
    t.after(() => first.stop());
    const account = await first.register("only-one");
    const second = new Child(
      relayBinary(),
      ["--listen", "127.0.0.1:0", "--data-dir", first.dataDir],
      { name: "second corvane-relay" },
    );
    t.after(() => second.kill());
    const ended = await within(10000, "the second relay to exit", second.exited);
    await second.closed;
    assert.notEqual(ended.code, 0, second.tail());
    assert.equal(ended.signal, null);
    assert.match(second.stderrText, /another corvane-relay uses/);

    assert.equal((await request(`${first.url}/healthz`)).status, 200);
    const computer = await FakeComputer.connect(first, account.token, { label: "first" });
    await computer.close();
    await first.stop();

    // Once the first has ended the directory is free again, accounts and all.
    const third = await Relay.start({ port: PORT, dataDir: first.dataDir, args: NO_LIMIT });
    t.after(() => third.stop());
    const again = await FakeComputer.connect(third, account.token, { label: "third" });
    await again.close();
  });
});

// The subdomain form over TLS: Host names the user's subdomain while the
// certificate, made for localhost, is checked against localhost.
function postToSubdomain(relay, username, message, session) {
  return new Promise((resolve, reject) => {
    const req = https.request(
      `${relay.url}/mcp`,
      {
        method: "POST",
        headers: {
          "content-type": "application/json",
          ...mcpHeaders(session, { host: relay.userHost(username) }),
        },
        agent: false,
        ca: relay.ca,
        servername: "localhost",
      },
      (res) => {
        let text = "";
        res.setEncoding("utf8");
        res.on("data", (chunk) => {
          text += chunk;
        });
        res.on("end", () => resolve({ status: res.statusCode, headers: res.headers, text }));
        res.on("error", reject);
      },
    );
    req.setTimeout(10000, () => req.destroy(new Error("no answer within 10 s")));
    req.on("error", reject);
    req.end(JSON.stringify(message));
  });
}

describe("an https relay's pages", () => {
  let relay;
  let account;
  before(async () => {
    relay = await Relay.start({ port: PORT, tls: makeCertificate(), args: NO_LIMIT });
    account = await relay.register("tls-pages");
  });
  after(() => relay?.stop());

  const get = (target, headers = {}) => request(`${relay.url}${target}`, { headers, ca: relay.ca });

  test("the help page shows the endpoint in path form", async () => {
    const help = await get("/");
    assert.equal(help.status, 200);
    assert.ok(help.text.includes(`${relay.publicUrl}/u/&lt;username&gt;/mcp`), "no path form");
    assert.ok(!help.text.includes("&lt;username&gt;."), "the subdomain form is shown");
  });

  test("the account page shows the account's endpoint in path form", async () => {
    const signIn = await get(`/account?token=${encodeURIComponent(account.token)}`);
    assert.equal(signIn.status, 303, signIn.text);
    const cookie = signIn.headers["set-cookie"][0].split(";")[0];
    secrets.add(cookie.split("=").slice(1).join("="));
    const page = await get("/account", { cookie });
    assert.equal(page.status, 200, page.text);
    assert.ok(page.text.includes(`${relay.publicUrl}/u/${account.username}/mcp`), "no path form");
    assert.ok(!page.text.includes(`${account.username}.localhost`), "the subdomain form is shown");
  });

  test("the subdomain form is still served", async (t) => {
    const computer = await FakeComputer.connect(relay, account.token, { label: "tls-sub" });
    t.after(() => computer.close());
    const answer = await postToSubdomain(relay, account.username, {
      jsonrpc: "2.0",
      id: 1,
      method: "initialize",
      params: initializeParams,
    });
    assert.equal(answer.status, 200, answer.text);
    assert.equal(JSON.parse(answer.text).result.serverInfo.name, "Corvane");
    const session = answer.headers["mcp-session-id"];
    assert.ok(session, answer.text);
    const call = await postToSubdomain(
      relay,
      account.username,
      { jsonrpc: "2.0", id: 2, method: "tools/call", params: { name: "echo", arguments: {} } },
      session,
    );
    assert.equal(call.status, 200, call.text);
    assert.equal(JSON.parse(JSON.parse(call.text).result.content[0].text).computer, "tls-sub");
    assert.deepEqual(computer.requests.map((r) => r.method), ["tools/call"]);
  });
});
