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
  leakedSecrets,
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

  test("--help names the options and ends with 0", () => {
    const help = run(["--help"]);
    assert.equal(help.status, 0, help.stderr);
    const text = help.stdout + help.stderr;
    for (const option of [
      "--listen",
      "--public-url",
      "--data-dir",
      "--call-timeout",
      "--queue-limit",
      "--registrations-per-hour",
    ]) {
      assert.ok(text.includes(option), `${option} missing from --help`);
    }
  });

  const wrong = [
    ["an unknown option", ["--no-such-option"]],
    ["a listen address without a port", ["--listen", "127.0.0.1"]],
    ["a port out of range", ["--listen", "127.0.0.1:70000"]],
    ["a call timeout that is not a number", ["--call-timeout", "soon"]],
    ["an option without its value", ["--data-dir"]],
  ];
  for (const [what, args] of wrong) {
    test(`${what} is refused with one line and a non-zero status`, () => {
      const refused = run(args);
      assert.notEqual(refused.status, 0, `${what}: started`);
      assert.equal(refused.signal, null);
      assert.ok(refused.stderr.trim().length > 0, "says why");
    });
  }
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

  const malformed = [
    ["not JSON", '{"deviceId": '],
    ["an array", "[]"],
    ["a string", '"device"'],
    ["no deviceId", "{}"],
    ["deviceId a number", '{"deviceId": 5}'],
    ["deviceId null", '{"deviceId": null}'],
    ["deviceId an object", '{"deviceId": {"id": "x"}}'],
    ["nothing", ""],
  ];
  for (const [what, body] of malformed) {
    test(`a body that is ${what} is refused with 400 and a JSON error`, async () => {
      const answer = await postJson(`${relay.url}/auth/register`, body);
      assert.equal(answer.status, 400, answer.text);
      assert.equal(typeof answer.json?.error, "string", answer.text);
      assert.equal(answer.json.token, undefined);
    });
  }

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

  test("the relay log carries no token", async () => {
    await relay.stop();
    assert.deepEqual(leakedSecrets(relay.stderr), []);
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
      const answer = await rpc(second.mcpUrl(account.username), "initialize", initializeParams);
      assert.equal(answer.status, 200, answer.text);
      assert.equal(answer.json.result.serverInfo.name, account.deviceId);
      await computer.close();
    }
    await second.stop();
    assert.deepEqual(leakedSecrets(first.stderr + second.stderr), []);
  });
});

describe("registrations per hour and address", () => {
  const cases = [
    // [what, extra options, X-Forwarded-For of the third request, third allowed]
    ["a third from the same address is refused", [], undefined, false],
    ["a forwarded address is not believed by default", [], "198.51.100.7", false],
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
      assert.deepEqual(leakedSecrets(relay.stderr), []);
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

    const computer = await FakeComputer.connect(relay, account.token);
    const online = await until(5000, "page shows the computer connected", async () => {
      const shown = await page(cookie);
      return shown.text !== offline.text ? shown : undefined;
    });
    assert.equal(online.status, 200);
    await computer.close();
  });

  const wrongToken = "A".repeat(43);
  secrets.add(wrongToken);
  const refused = [
    // [what, attempt, is it the token link]
    ["a wrong token", () => signIn(wrongToken), true],
    ["an empty token", () => signIn(""), true],
    ["no cookie", () => page(), false],
    [
      "a made-up cookie",
      async () => {
        const [name] = (await signIn(account.token)).headers["set-cookie"][0].split("=");
        return page(`${name}=${"B".repeat(43)}`);
      },
      false,
    ],
  ];
  for (const [what, attempt, link] of refused) {
    test(`${what} shows no account`, async () => {
      const answer = await attempt();
      assert.ok(!answer.text.includes(account.username), `${answer.status} shows the account`);
      if (link) {
        assert.notEqual(answer.status, 303);
        assert.equal(answer.headers["set-cookie"], undefined);
      }
    });
  }

  test("the relay log carries no token", async () => {
    await relay.stop();
    assert.deepEqual(leakedSecrets(relay.stderr), []);
  });
});
