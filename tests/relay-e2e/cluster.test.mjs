// Relays sharing their accounts in PostgreSQL (--database), on a private
// cluster the test starts: an account made through one relay is known to
// the other, the registration limit and the account page's views hold
// across them, and a database that goes away costs registrations for a
// while but not the computers already online.
import assert from "node:assert/strict";
import net from "node:net";
import { after, before, describe, test } from "node:test";

import {
  FakeComputer,
  PORT,
  Relay,
  openSession,
  postJson,
  request,
  rpc,
  secrets,
  until,
} from "./harness.mjs";
import { PrivatePostgres } from "./postgres.mjs";

const NO_LIMIT = ["--registrations-per-hour", "0"];

async function freePort() {
  const server = net.createServer();
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  const { port } = server.address();
  await new Promise((resolve) => server.close(resolve));
  return port;
}

async function echo(url, session, argumentsValue) {
  const call = await rpc(
    url,
    "tools/call",
    { name: "echo", arguments: argumentsValue },
    { session, timeoutMs: 5000 },
  );
  assert.equal(call.status, 200, call.text);
  assert.deepEqual(JSON.parse(call.json.result.content[0].text).arguments, argumentsValue);
}

function cookieOf(answer) {
  const header = [answer.headers["set-cookie"] ?? []].flat()[0] ?? "";
  const value = /corvane_account=([^;]+)/.exec(header)?.[1];
  if (value) secrets.add(value);
  return value;
}

let postgres;
before(() => {
  postgres = PrivatePostgres.start();
  // The log must never carry the URI's password either.
  secrets.add(postgres.password);
});
after(() => postgres?.stop());

describe("two relays on one database", () => {
  test("share accounts, the registration limit and account views; tokens only as hashes", async (t) => {
    const args = ["--database", postgres.uri, "--registrations-per-hour", "2"];
    const first = await Relay.start({ port: PORT, args });
    t.after(() => first.stop());
    const second = await Relay.start({ port: await freePort(), args });
    t.after(() => second.stop());
    assert.doesNotMatch(first.stderr, /relay\.lock/);

    const account = await first.register("made-on-the-first");
    // The computer links to the second relay, an MCP client calls through it.
    const computer = await FakeComputer.connect(second, account.token, { label: "shared" });
    t.after(() => computer.close({ abrupt: true }));
    const url = second.mcpUrl(account.username);
    const session = await openSession(url);
    await echo(url, session, { via: "second" });

    // Two an hour per address, whichever relay takes them.
    const another = await second.register("made-on-the-second");
    for (const relay of [first, second]) {
      const refused = await postJson(`${relay.url}/auth/register`, { deviceId: "third" });
      assert.equal(refused.status, 429, refused.text);
      assert.ok(Number(refused.headers["retry-after"]) > 0, refused.text);
    }

    // The account page opened on one relay shows on the other.
    const opened = await request(`${first.url}/account?token=${encodeURIComponent(account.token)}`);
    assert.equal(opened.status, 303, opened.text);
    const view = cookieOf(opened);
    assert.ok(view, JSON.stringify(opened.headers));
    const shown = await request(`${second.url}/account`, {
      headers: { cookie: `corvane_account=${view}` },
    });
    assert.equal(shown.status, 200, shown.text);
    assert.match(shown.text, new RegExp(account.username));

    // Everything in the database, as text: no token, no view id in the clear.
    const everything = postgres.query(
      "SELECT a::text FROM accounts a UNION ALL SELECT v::text FROM account_views v " +
        "UNION ALL SELECT r::text FROM registration_limits r",
    );
    assert.match(everything, new RegExp(account.username));
    for (const secret of [account.token, another.token, view]) {
      assert.ok(!everything.includes(secret), "a secret in the clear in the database");
      assert.ok(!everything.includes(encodeURIComponent(secret)));
    }
  });
});

describe("the database going away", () => {
  test("registration is 503 with Retry-After, online computers carry on, all comes back by itself", async (t) => {
    const relay = await Relay.start({ port: PORT, args: ["--database", postgres.uri, ...NO_LIMIT] });
    t.after(() => relay.stop());
    // The registration limit lives in the database too.
    const limited = await Relay.start({
      port: await freePort(),
      args: ["--database", postgres.uri, "--registrations-per-hour", "1000"],
    });
    t.after(() => limited.stop());
    const account = await relay.register("online-before");
    const computer = await FakeComputer.connect(relay, account.token, { label: "online" });
    t.after(() => computer.close({ abrupt: true }));
    const url = relay.mcpUrl(account.username);
    const session = await openSession(url);
    await echo(url, session, { before: "halt" });

    postgres.halt();
    let resumed = false;
    t.after(() => {
      if (!resumed) postgres.resume();
    });
    for (const each of [relay, limited]) {
      const refused = await postJson(
        `${each.url}/auth/register`,
        { deviceId: "while-away" },
        {},
        { timeoutMs: 15000 },
      );
      assert.equal(refused.status, 503, refused.text);
      assert.equal(refused.headers["retry-after"], "5", JSON.stringify(refused.headers));
      assert.equal(typeof refused.json?.error, "string", refused.text);
      assert.ok(!refused.json?.token, refused.text);
    }
    const health = await request(`${relay.url}/healthz`, { timeoutMs: 5000 });
    assert.equal(health.status, 503, health.text);
    assert.equal(health.json?.status, "unavailable", health.text);
    assert.match(health.json?.error ?? "", /PostgreSQL|does not answer/, health.text);
    // A computer linking now is told to come back, not that its token is dead.
    await assert.rejects(
      FakeComputer.connect(relay, account.token, { label: "linking while away" }),
      (error) => error.status === 503,
    );
    // The computer online and its account known: calls go on.
    await echo(url, session, { during: "halt" });
    await echo(url, session, { during: "halt", again: true });

    postgres.resume();
    resumed = true;
    for (const each of [relay, limited]) {
      await until(15000, "registration once PostgreSQL is back", async () => {
        const answer = await postJson(`${each.url}/auth/register`, { deviceId: "after" });
        if (answer.json?.token) secrets.add(answer.json.token);
        return answer.status === 200 ? true : undefined;
      }, 200);
    }
    await until(15000, "/healthz 200 once PostgreSQL is back", async () => {
      const again = await request(`${relay.url}/healthz`, { timeoutMs: 3000 });
      return again.status === 200 ? true : undefined;
    }, 200);
    await echo(url, session, { after: "resume" });
  });
});
