// Registration, its limit per address, and the pages a person opens: the
// help page, the health check and the account page behind its cookie.
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { after, before, describe, test } from "node:test";

import {
  FakeComputer,
  PORT,
  Relay,
  initializeParams,
  postJson,
  relayBinary,
  request,
  rpc,
  secrets,
  tempDir,
  until,
} from "./harness.mjs";

describe("command line", () => {
  // On our port and data directory, should a wrong option be ignored and the relay start.
  const run = (args) =>
    spawnSync(
      relayBinary(),
      ["--listen", `127.0.0.1:${PORT}`, "--data-dir", tempDir("relay-cli"), ...args],
      {
        encoding: "utf8",
        timeout: 10000,
      },
    );

  // The options, their help text and their errors are the relay's own unit
  // test; here, that the program prints the one and refuses the other.
  test("--help prints the options and ends with 0", () => {
    const help = run(["--help"]);
    assert.equal(help.status, 0, help.stderr);
    assert.match(help.stdout, /--listen/);
  });

  test("an unknown option is refused, named, with a non-zero status", () => {
    const refused = run(["--no-such-option"]);
    assert.notEqual(refused.status, 0, "started");
    assert.equal(refused.signal, null);
    assert.match(refused.stderr, /--no-such-option/);
  });
});

describe("registration", () => {
  let relay;
  before(async () => {
    relay = await Relay.start({ port: PORT, args: ["--registrations-per-hour", "0"] });
  });
  after(() => relay?.stop());

  test("gives each device a fresh account of the free plan", async () => {
    const first = await relay.register("device-one");
    const second = await relay.register("device-two");
    for (const account of [first, second]) {
      assert.match(account.username, /^[a-z2-7]{26}$/);
      assert.match(account.token, /^[A-Za-z0-9_-]{43}$/);
      assert.equal(account.plan, "free");
    }
    assert.notEqual(first.username, second.username);
    assert.notEqual(first.token, second.token);
  });

  test("registrations at the same time each get an account of their own", async () => {
    const accounts = await Promise.all(
      Array.from({ length: 16 }, (_, i) => relay.register(`parallel-${i}`)),
    );
    assert.equal(new Set(accounts.map((a) => a.username)).size, accounts.length);
    assert.equal(new Set(accounts.map((a) => a.token)).size, accounts.length);
  });

  // The table of bodies is the relay's in-process HTTP test; here one of them.
  test("a body that is not JSON is refused with 400 and a JSON error", async () => {
    const answer = await postJson(`${relay.url}/auth/register`, '{"deviceId": ');
    assert.equal(answer.status, 400, answer.text);
    assert.equal(typeof answer.json?.error, "string", answer.text);
    assert.equal(answer.json.token, undefined);
  });

  test("a body far beyond any device id is refused without an account", async () => {
    const answer = await postJson(
      `${relay.url}/auth/register`,
      { deviceId: "x".repeat(8 << 20) },
      {},
      { timeoutMs: 20000 },
    ).catch((error) => ({ status: "connection closed", text: error.message }));
    // A server may also stop reading and close; what it must not do is register.
    if (answer.status !== "connection closed") {
      assert.ok(
        answer.status >= 400 && answer.status < 500,
        `${answer.status} ${answer.text.slice(0, 200)}`,
      );
      assert.equal(answer.json?.token, undefined);
    }
    assert.equal((await request(`${relay.url}/healthz`)).status, 200);
  });

  test("health check and help page answer", async () => {
    assert.equal((await request(`${relay.url}/healthz`)).status, 200);
    const help = await request(`${relay.url}/`);
    assert.equal(help.status, 200);
    assert.match(help.headers["content-type"] ?? "", /text\/html/);
  });
});

describe("accounts on disk", () => {
  test("every account answered survives a SIGKILL right after its registration", async (t) => {
    const dataDir = tempDir("relay-data");
    const first = await Relay.start({
      port: PORT,
      dataDir,
      args: ["--registrations-per-hour", "0"],
    });
    t.after(() => first.stop());
    const accounts = await Promise.all(
      Array.from({ length: 8 }, (_, i) => first.register(`durable-${i}`)),
    );
    await first.kill();

    const second = await Relay.start({
      port: PORT,
      dataDir,
      args: ["--registrations-per-hour", "0"],
    });
    t.after(() => second.stop());
    for (const account of accounts) {
      const computer = await FakeComputer.connect(second, account.token, {
        label: account.deviceId,
      });
      const url = second.mcpUrl(account.username);
      const opened = await rpc(url, "initialize", initializeParams);
      assert.equal(opened.status, 200, opened.text);
      const session = opened.headers["mcp-session-id"];
      // The account still reaches its own computer, which says who it is.
      const answer = await rpc(url, "tools/call", { name: "echo", arguments: {} }, { session });
      assert.equal(answer.status, 200, answer.text);
      assert.equal(JSON.parse(answer.json.result.content[0].text).computer, account.deviceId);
      await computer.close();
    }
    await second.stop();
  });
});

describe("registrations per hour and address", () => {
  // A third from the same address refused is the relay's in-process HTTP
  // test; here what depends on the options.
  const cases = [
    // [what, extra options, X-Forwarded-For of the third request, third allowed]
    ["a forwarded address is not believed by default: the third is refused", [], "198.51.100.7", false],
    [
      "behind a trusted proxy the forwarded address counts",
      ["--trust-forwarded-for"],
      "198.51.100.7",
      true,
    ],
  ];
  for (const [what, options, forwardedFor, allowed] of cases) {
    test(what, async (t) => {
      const relay = await Relay.start({
        port: PORT,
        args: ["--registrations-per-hour", "2", ...options],
      });
      t.after(() => relay.stop());
      const headers = options.includes("--trust-forwarded-for")
        ? { "x-forwarded-for": "198.51.100.1" }
        : {};
      for (const device of ["a", "b"]) {
        const answer = await postJson(`${relay.url}/auth/register`, { deviceId: device }, headers);
        assert.equal(answer.status, 200, answer.text);
        secrets.add(answer.json.token);
      }
      const third = await postJson(
        `${relay.url}/auth/register`,
        { deviceId: "c" },
        forwardedFor ? { "x-forwarded-for": forwardedFor } : {},
      );
      if (allowed) {
        assert.equal(third.status, 200, third.text);
        secrets.add(third.json.token);
      } else {
        assert.equal(third.status, 429, third.text);
        // Seconds or an HTTP date, in the future either way.
        const retryAfter = third.headers["retry-after"] ?? "";
        const waitMs = /^\d+$/.test(retryAfter)
          ? Number(retryAfter) * 1000
          : Date.parse(retryAfter) - Date.now();
        assert.ok(waitMs > 0, `Retry-After: ${retryAfter}`);
        assert.equal(third.json?.token, undefined);
      }
      await relay.stop();
    });
  }
});

describe("account page", () => {
  let relay;
  let account;
  before(async () => {
    relay = await Relay.start({ port: PORT, args: ["--registrations-per-hour", "0"] });
    // The device id is the user's own text: the page must show it as text.
    account = await relay.register('laptop <img src=x onerror=alert(1)> & "co"');
  });
  after(() => relay?.stop());

  // The cookie is a credential too: it joins the secrets that the log must not show.
  const signIn = async (token) => {
    const answer = await request(`${relay.url}/account?token=${encodeURIComponent(token)}`);
    for (const cookie of answer.headers["set-cookie"] ?? []) {
      secrets.add(cookie.split(";")[0].split("=").slice(1).join("="));
    }
    return answer;
  };
  const page = (cookie) => request(`${relay.url}/account`, { headers: cookie ? { cookie } : {} });

  test("the token link sets a short-lived cookie and sends the browser on without the token", async () => {
    const answer = await signIn(account.token);
    assert.equal(answer.status, 303);
    assert.equal(new URL(answer.headers.location, relay.url).pathname, "/account");
    assert.ok(!answer.headers.location.includes(account.token));
    assert.equal(answer.headers["referrer-policy"], "no-referrer");
    const cookie = answer.headers["set-cookie"]?.[0] ?? "";
    assert.match(cookie, /;\s*HttpOnly/i);
    assert.match(cookie, /;\s*SameSite=(Strict|Lax)/i);
    const maxAge = /;\s*Max-Age=(\d+)/i.exec(cookie);
    const expires = /;\s*Expires=([^;]+)/i.exec(cookie);
    assert.ok(maxAge || expires, `no lifetime: ${cookie}`);
    const lifetime = maxAge ? Number(maxAge[1]) : (Date.parse(expires[1]) - Date.now()) / 1000;
    assert.ok(lifetime > 0 && lifetime <= 86400, `cookie lives ${lifetime} s`);
  });

  test("with the cookie the page shows the account, its device as text and whether it is connected", async () => {
    const cookie = (await signIn(account.token)).headers["set-cookie"][0].split(";")[0];
    const offline = await page(cookie);
    assert.equal(offline.status, 200);
    assert.match(offline.headers["content-type"] ?? "", /text\/html/);
    assert.ok(offline.text.includes(account.username));
    assert.ok(offline.text.includes("free"));
    assert.ok(offline.text.includes("/mcp"));
    assert.ok(offline.text.includes("&lt;img src=x onerror=alert(1)&gt;"), "device id not escaped");
    assert.ok(!offline.text.includes("<img src=x"));

    assert.ok(offline.text.includes("Not connected"), "offline");
    assert.ok(!offline.text.includes("Connected now"));

    const computer = await FakeComputer.connect(relay, account.token);
    const shows = (text) => async () => {
      const shown = await page(cookie);
      return shown.status === 200 && shown.text.includes(text) ? shown : undefined;
    };
    const online = await until(10000, "the page shows the computer connected", shows("Connected now"));
    assert.ok(!online.text.includes("Not connected"));
    await computer.close();
    await until(10000, "the page shows the computer gone", shows("Not connected"));
  });

  // The table of refused tokens and cookies is the relay's in-process HTTP
  // test; here one of them.
  test("a wrong token shows no account and sets no cookie", async () => {
    const wrongToken = "A".repeat(43);
    secrets.add(wrongToken);
    const answer = await signIn(wrongToken);
    assert.ok(!answer.text.includes(account.username), `${answer.status} shows the account`);
    assert.notEqual(answer.status, 303);
    assert.equal(answer.headers["set-cookie"], undefined);
  });});
