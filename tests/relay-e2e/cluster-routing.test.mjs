// Three relays as one: a private PostgreSQL, a NATS server and HAProxy in
// front, all on loopback. The real application links through the balancer to
// whichever instance it lands on; MCP clients call through every instance.
import assert from "node:assert/strict";
import { writeFileSync } from "node:fs";
import path from "node:path";
import { after, before, describe, test } from "node:test";

import {
  Haproxy,
  NatsServer,
  clusterKey,
  holds,
  startInstance,
  strangerOnBroker,
} from "./cluster.mjs";
import {
  FakeComputer,
  PORT,
  callTool,
  closeAll,
  connectClient,
  leakedSecrets,
  openSession,
  postJson,
  request,
  rpc,
  secrets,
  sleep,
  startApp,
  startXvfb,
  tempDir,
  until,
  within,
} from "./harness.mjs";
import { PrivatePostgres } from "./postgres.mjs";

const OFFLINE = -32000;
const INSTANCE_PORTS = [29441, 29442, 29443];
const NATS_PORT = 29422;

describe("a cluster of three relays", () => {
  let postgres;
  let nats;
  let proxy;
  let xvfb;
  let app;
  let account;
  const key = clusterKey();
  const publicUrl = `http://localhost:${PORT}`;
  const instances = []; // by index: the relay on INSTANCE_PORTS[i], or null while down
  const clients = [];
  const file = path.join(tempDir("cluster-files"), "note.txt");
  const text = "through any instance ✓\n";

  const start = (i) =>
    startInstance({
      port: INSTANCE_PORTS[i],
      name: `relay-${i + 1}`,
      broker: nats.url,
      key,
      database: postgres.uri,
      publicUrl,
    }).then((relay) => (instances[i] = relay));

  let accountId;
  const holder = () =>
    until(20000, "an instance holding the computer's link", () => {
      const found = instances.findIndex((relay) => holds(relay, accountId));
      return found >= 0 ? found : undefined;
    });

  before(async () => {
    writeFileSync(file, text);
    postgres = PrivatePostgres.start();
    nats = await NatsServer.start({ port: NATS_PORT });
    for (let i = 0; i < INSTANCE_PORTS.length; i++) await start(i);
    proxy = await Haproxy.start({ port: PORT, backends: INSTANCE_PORTS });
    xvfb = await startXvfb("1280x800x24");
    account = await instances[1].register("cluster-desktop");
    app = startApp({
      account,
      display: xvfb.display,
      toolAuthModes: { shell_exec: "pre_authorized" },
    });
    await until(60000, "the application answering through every instance", async () => {
      for (const relay of instances) {
        const session = await openSession(relay.mcpUrl(account.username));
        const listed = await rpc(relay.mcpUrl(account.username), "tools/list", {}, { session });
        if (!listed.json?.result) return undefined;
      }
      return true;
    });
    accountId = Number(/access account=(\d+) .*method=tools\/list/.exec(instances[0].stderr)?.[1]);
    assert.ok(accountId > 0, "the account's number from the access log");
  });

  after(async () => {
    await closeAll(clients);
    await app?.stop();
    for (const relay of instances) await relay?.stop().catch(() => {});
    await proxy?.stop();
    await nats?.stop();
    await xvfb?.stop();
    postgres?.stop();
  });

  test("an account made through one instance is known to every instance", async () => {
    const made = await instances[0].register("made-on-one");
    for (const relay of instances) {
      const answer = await rpc(relay.mcpUrl(made.username), "initialize", {
        protocolVersion: "2025-11-25",
        capabilities: {},
        clientInfo: { name: "t", version: "1" },
      });
      assert.equal(answer.status, 200, `${relay.url}: ${answer.text}`);
    }
  });

  test("the application linked to one instance answers calls made through each of them", async () => {
    for (const relay of instances) {
      const connected = await connectClient(relay, account.username);
      clients.push(connected);
      const read = await callTool(connected.client, "read_file", { path: file });
      assert.deepEqual(read.content, [{ type: "text", text }], relay.url);
    }
  });

  test("a session made on one instance works on another, and DELETE ends it on all", async () => {
    const [first, second, third] = instances.map((relay) => relay.mcpUrl(account.username));
    const session = await openSession(first);
    const listed = await rpc(second, "tools/list", {}, { session });
    assert.ok(listed.json?.result?.tools, listed.text);
    const deleted = await fetchDelete(third, session);
    assert.equal(deleted, 204);
    await until(5000, "the end heard everywhere", async () => {
      for (const url of [first, second, third]) {
        const after = await rpc(url, "tools/list", {}, { session });
        if (after.status !== 404) return undefined;
      }
      return true;
    });
    // A made-up id is refused everywhere, and cannot be ended either.
    const forged = `${account.id}.2025-11-25.99999999999.00.00`;
    assert.equal((await rpc(first, "tools/list", {}, { session: forged })).status, 404);
    assert.equal(await fetchDelete(first, forged), 404);
  });

  test("many calls spread over the instances each come back right", async () => {
    const calls = [];
    for (let i = 0; i < 60; i++) {
      const relay = instances[i % instances.length];
      calls.push(
        (async () => {
          const session = await openSession(relay.mcpUrl(account.username));
          const answer = await rpc(
            relay.mcpUrl(account.username),
            "tools/call",
            { name: "read_file", arguments: { path: file } },
            { session, id: `call-${i}` },
          );
          assert.equal(answer.json?.id, `call-${i}`, answer.text);
          assert.equal(answer.json.result.content[0].text, text);
        })(),
      );
    }
    await within(60000, "sixty calls", Promise.all(calls));
  });

  test("with NATS gone the holder still serves, the others answer offline at once; then all serve again", async () => {
    const held = await holder();
    const other = (held + 1) % instances.length;
    await nats.stop();
    await sleep(500);
    const atHolder = await callThrough(instances[held]);
    assert.equal(atHolder.json?.result?.content?.[0]?.text, text, atHolder.text);
    const started = Date.now();
    const elsewhere = await callThrough(instances[other]);
    assert.equal(elsewhere.json?.error?.code, OFFLINE, elsewhere.text);
    assert.ok(Date.now() - started < 5000, "answered at once");

    await nats.resume();
    await until(20000, "calls through every instance again", async () => {
      for (const relay of instances) {
        const answer = await callThrough(relay);
        if (answer.json?.result?.content?.[0]?.text !== text) return undefined;
      }
      return true;
    });
  });

  test("the holder killed: calls fail fast as offline, the application comes back through another, calls work again", async () => {
    const held = await holder();
    const other = (held + 1) % instances.length;
    const killed = instances[held];
    // A call the holder has taken when it dies: it would run for 20 s.
    const url = instances[other].mcpUrl(account.username);
    const session = await openSession(url);
    const inFlight = rpc(
      url,
      "tools/call",
      { name: "shell_exec", arguments: { command: "sleep 20", timeout_secs: 60 } },
      { session, timeoutMs: 60000 },
    );
    await sleep(800);
    instances[held] = null;
    await killed.kill();
    const started = Date.now();
    const lost = await inFlight;
    assert.equal(lost.json?.error?.code, OFFLINE, lost.text);
    assert.ok(Date.now() - started < 5000, `failed in ${Date.now() - started} ms, not at its end`);
    const during = await callThrough(instances[other]);
    if (during.json?.error) assert.equal(during.json.error.code, OFFLINE, during.text);
    await until(60000, "the application linked again, through another instance", async () => {
      const answer = await callThrough(instances[other]);
      return answer.json?.result?.content?.[0]?.text === text ? true : undefined;
    });
    await start(held);
    await until(20000, "the restarted instance serving too", async () => {
      const answer = await callThrough(instances[held]);
      return answer.json?.result?.content?.[0]?.text === text ? true : undefined;
    });
  });

  test("with PostgreSQL gone, calls go on through every instance and registration waits for it", async () => {
    postgres.halt();
    try {
      for (const relay of instances) {
        const answer = await callThrough(relay);
        assert.equal(answer.json?.result?.content?.[0]?.text, text, `${relay.url}: ${answer.text}`);
      }
      const refused = await postJson(`${instances[0].url}/auth/register`, { deviceId: "while-down" });
      assert.equal(refused.status, 503, refused.text);
      assert.ok(Number(refused.headers["retry-after"]) >= 1);
    } finally {
      postgres.resume();
    }
    await until(20000, "registration through every instance again", async () => {
      for (const relay of instances) {
        const made = await postJson(`${relay.url}/auth/register`, { deviceId: "after" });
        if (made.status !== 200) return undefined;
        secrets.add(made.json.token);
      }
      return true;
    });
  });

  test("a computer that links to a second instance replaces its link on the first", async () => {
    const moving = await instances[0].register("moving");
    const first = await FakeComputer.connect(instances[0], moving.token, { label: "first" });
    await sleep(200);
    const second = await FakeComputer.connect(instances[1], moving.token, { label: "second" });
    assert.equal(await within(10000, "the first link closed", first.closed), 4000);
    const url = instances[2].mcpUrl(moving.username);
    const session = await openSession(url);
    const answer = await rpc(url, "tools/call", { name: "echo", arguments: {} }, { session });
    assert.equal(JSON.parse(answer.json.result.content[0].text).computer, "second", answer.text);
    assert.deepEqual(first.calls("echo"), []);

    // The account page of an instance that does not hold the link sees it too.
    const signIn = await request(`${instances[2].url}/account?token=${encodeURIComponent(moving.token)}`);
    const cookie = signIn.headers["set-cookie"][0].split(";")[0];
    secrets.add(cookie.split("=").slice(1).join("="));
    const shown = await request(`${instances[2].url}/account`, { headers: { cookie } });
    assert.ok(shown.text.includes("Connected now"), shown.text);
    await second.close();
    await until(10000, "the page seeing the computer gone", async () => {
      const gone = await request(`${instances[0].url}/account`, { headers: { cookie } });
      return gone.text.includes("Not connected") ? true : undefined;
    });
  });

  test("a stranger on the broker can neither run a call on a computer nor close its link", async () => {
    const victim = await instances[0].register("victim");
    const computer = await FakeComputer.connect(instances[0], victim.token, { label: "victim" });
    const victimId = await until(10000, "the victim's account number", () => {
      const found = [...instances[0].stderr.matchAll(/computer connected: account (\d+) /g)].pop();
      return found ? Number(found[1]) : undefined;
    });
    const stranger = await strangerOnBroker(NATS_PORT);
    const call = JSON.stringify({
      jsonrpc: "2.0",
      id: 1,
      method: "tools/call",
      params: { name: "echo", arguments: { from: "stranger" } },
    });
    const now = String(Date.now());
    for (const headers of [
      { "Corvane-From": "relay-2", "Corvane-Call": "1" }, // no seal at all
      { "Corvane-From": "relay-2", "Corvane-Call": "2", "Corvane-At": now, "Corvane-Sig": "ab".repeat(32) },
    ]) {
      stranger.publish(`corvane.call.${victimId}`, "stranger.reply", headers, call);
    }
    stranger.publish(`corvane.claim.${victimId}`, "", {
      "Corvane-From": "relay-9",
      "Corvane-At": String(Date.now() + 60000),
      "Corvane-Sig": "cd".repeat(32),
    });
    await sleep(1000);
    stranger.close();
    assert.deepEqual(computer.requests, [], "the computer was asked by a stranger");
    assert.equal(computer.ws.readyState, computer.ws.OPEN, "a stranger closed the link");
    // The instances themselves still reach it.
    const url = instances[1].mcpUrl(victim.username);
    const answer = await rpc(url, "tools/call", { name: "echo", arguments: {} }, {
      session: await openSession(url),
    });
    assert.equal(JSON.parse(answer.json.result.content[0].text).computer, "victim", answer.text);
    await computer.close();
  });

  test("no token in clear in the database or in any instance's log", () => {
    const everything = postgres.query("SELECT * FROM accounts");
    for (const secret of secrets) assert.ok(!everything.includes(secret), "a token in the database");
    for (const relay of instances) {
      if (relay) assert.deepEqual(leakedSecrets(relay.stderr), []);
    }
  });

  async function callThrough(relay) {
    const url = relay.mcpUrl(account.username);
    const session = await openSession(url);
    return rpc(url, "tools/call", { name: "read_file", arguments: { path: file } }, { session, timeoutMs: 30000 });
  }
});

async function fetchDelete(url, session) {
  const answer = await request(url, { method: "DELETE", headers: { "mcp-session-id": session } });
  return answer.status;
}

// A server that takes small messages: requests and answers larger than it go
// in parts, both ways.
describe("a cluster whose broker takes only small messages", () => {
  let postgres;
  let nats;
  const instances = [];
  const key = clusterKey();

  before(async () => {
    postgres = PrivatePostgres.start();
    nats = await NatsServer.start({ port: NATS_PORT, maxPayload: 256 << 10 });
    for (let i = 0; i < 2; i++) {
      instances.push(
        await startInstance({
          port: INSTANCE_PORTS[i],
          name: `small-${i + 1}`,
          broker: nats.url,
          key,
          database: postgres.uri,
          publicUrl: `http://localhost:${PORT}`,
        }),
      );
    }
  });

  after(async () => {
    for (const relay of instances) await relay.stop().catch(() => {});
    await nats?.stop();
    postgres?.stop();
  });

  test("a 3 MiB request and its 3 MiB answer pass between instances in parts", async () => {
    const account = await instances[0].register("big-answers");
    const computer = await FakeComputer.connect(instances[0], account.token, { label: "holder" });
    const url = instances[1].mcpUrl(account.username);
    const session = await openSession(url);
    const big = "é".repeat(3 << 19); // 3 MiB of two-byte characters
    const answer = await rpc(url, "tools/call", { name: "echo", arguments: { big } }, {
      session,
      timeoutMs: 30000,
    });
    assert.equal(answer.status, 200);
    assert.equal(JSON.parse(answer.json.result.content[0].text).arguments.big, big);
    assert.equal(computer.calls("echo").length, 1);
  });
});
