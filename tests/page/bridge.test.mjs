// window.corvane as the desktop shell injects it (src/shell/bridge.js), over a
// fake web channel: the channel late, missing or gone, arguments that are not
// JSON, failures on either side, and the window page running on top of it.

import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { TEST_TIMEOUT_MS, eventually, suiteFixtures } from "./harness.mjs";

const fx = suiteFixtures(before, after);

// The call ids the bridge gave, by command, in the order they reached the shell.
async function sent(app) {
  return (await app.calls()).map(({ call, command, args }) => ({ call, command, args }));
}

async function lastCall(app, command) {
  return eventually(async () => {
    const found = (await sent(app)).filter((c) => c.command === command).at(-1);
    assert.ok(found, `no call of ${command} reached the shell`);
    return found;
  });
}

describe("the bridge script", { timeout: TEST_TIMEOUT_MS }, () => {
  test("window.corvane carries the service URL, cannot be replaced, and leaves no other names behind", async () => {
    const app = await fx.withBridge({ serviceUrl: "https://relay.example:8443" });
    try {
      const seen = await app.page.evaluate(() => {
        const original = window.corvane;
        let replaced = "no";
        try {
          window.corvane = { invoke: () => "mine" };
        } catch {
          replaced = "threw";
        }
        return {
          serviceUrl: window.corvane.serviceUrl,
          same: window.corvane === original,
          frozen: Object.isFrozen(original),
          replaced,
          leaked: ["QWebChannel", "SERVICE_URL", "transport", "pending", "listeners", "bridge", "invoke", "listen"]
            .filter((name) => name in window),
        };
      });
      assert.deepEqual(seen, {
        serviceUrl: "https://relay.example:8443", same: true, frozen: true, replaced: "no", leaked: [],
      });
    } finally {
      await app.close();
    }
  });

  test("calls and subscriptions made before the channel is ready go out once it is, and answers find their callers", async () => {
    const app = await fx.withBridge();
    try {
      const config = await app.track('window.corvane.invoke("get_config")');
      const mode = await app.track('window.corvane.invoke("set_tool_auth_mode", { tool: "shell_exec", mode: "disabled" })');
      const subscribed = await app.track(
        'window.corvane.listen("tool-called", (p) => (window.__got ??= []).push(p)).then((u) => { window.__unlisten = u; return typeof u; })');
      assert.deepEqual(await sent(app), []);
      assert.equal((await app.outcome(config)).state, "pending");

      await app.ready();
      const calls = await eventually(async () => {
        const all = await sent(app);
        assert.equal(all.length, 2);
        return all;
      });
      assert.deepEqual(calls.map(({ command, args }) => [command, JSON.parse(args)]), [
        ["get_config", {}],
        ["set_tool_auth_mode", { tool: "shell_exec", mode: "disabled" }],
      ]);
      assert.notEqual(calls[0].call, calls[1].call);

      // Answered in the other order: each answer reaches its own caller.
      await app.signal("answered", calls[1].call, true, "null");
      await app.signal("answered", calls[0].call, true, '{"username":"alice","modes":{"a":[1,"2"]}}');
      assert.deepEqual(await app.settled(config), { state: "resolved", value: { username: "alice", modes: { a: [1, "2"] } } });
      assert.deepEqual(await app.settled(mode), { state: "resolved", value: null });

      assert.deepEqual(await app.settled(subscribed), { state: "resolved", value: "function" });
      await app.signal("emitted", "tool-called", '{"tool":"read_file","ok":true}');
      await app.signal("emitted", "tool-enabled", '{"tool":"shell_exec"}');
      await app.page.evaluate(() => window.__unlisten());
      await app.signal("emitted", "tool-called", '{"tool":"after unlisten"}');
      assert.deepEqual(await app.page.evaluate(() => window.__got), [{ tool: "read_file", ok: true }]);
      assert.equal(await app.page.evaluate(() => window.__fake.channels), 1);
    } finally {
      await app.close();
    }
  });

  test("without the shell's channel every call and subscription fails with a text", async () => {
    const app = await fx.withBridge({ transport: false });
    try {
      const call = await app.track('window.corvane.invoke("get_config")');
      const subscription = await app.track('window.corvane.listen("connection-status", () => {})');
      for (const index of [call, subscription]) {
        const outcome = await app.settled(index);
        assert.equal(outcome.state, "rejected");
        assert.equal(outcome.type, "string");
        assert.match(outcome.reason, /channel/);
      }
      assert.equal(await app.page.evaluate(() => window.__fake.channels), 0);
    } finally {
      await app.close();
    }
  });

  describe("arguments", () => {
    const passed = [
      // [what, the arguments as page code, the JSON text the shell gets]
      ["none", undefined, {}],
      ["an object", '{ path: "/tmp/ä b\\n", n: 1.5, list: [true, null] }', { path: "/tmp/ä b\n", n: 1.5, list: [true, null] }],
    ];
    const refused = [
      ["a BigInt", "{ n: 1n }"],
      ["an object that holds itself", "(() => { const o = {}; o.self = o; return o; })()"],
      ["a function", "() => 1"],
      ["a symbol", 'Symbol("x")'],
      ["an object whose toJSON throws", '{ toJSON() { throw new Error("no"); } }'],
    ];
    for (const [what, code, expected] of passed) {
      test(`${what}: sent as JSON`, async () => {
        const app = await fx.withBridge();
        try {
          await app.ready();
          const call = await app.track(`window.corvane.invoke("open_url"${code === undefined ? "" : `, ${code}`})`);
          const { call: id, args } = await lastCall(app, "open_url");
          assert.deepEqual(JSON.parse(args), expected);
          await app.signal("answered", id, true, "null");
          assert.equal((await app.settled(call)).state, "resolved");
        } finally {
          await app.close();
        }
      });
    }
    test(`not JSON (${refused.map(([what]) => what).join(", ")}): refused with a text naming the command, nothing sent`, async () => {
      const app = await fx.withBridge();
      try {
        await app.ready();
        for (const [what, code] of refused) {
          const outcome = await app.settled(await app.track(`window.corvane.invoke("set_tool_auth_mode", ${code})`));
          assert.equal(outcome.state, "rejected", what);
          assert.equal(outcome.type, "string", what);
          assert.match(outcome.reason, /set_tool_auth_mode/, what);
        }
        assert.deepEqual(await sent(app), []);
      } finally {
        await app.close();
      }
    });
  });

  test("a failure's text, a channel that throws and an answer that is not JSON each reject their call; the bridge goes on", async () => {
    const app = await fx.withBridge();
    try {
      await app.ready();
      const cases = [
        // [command, what the shell does with the call, the rejection]
        ["register_device", (id) => app.signal("answered", id, false, "Registration failed (HTTP 503)"), /^Registration failed \(HTTP 503\)$/],
        ["open_url", null, /open_url/],
        ["get_config", (id) => app.signal("answered", id, true, "{not json"), /get_config/],
      ];
      await app.page.evaluate(() => window.__fake.failingCommands.push("open_url"));
      for (const [command, answer, reason] of cases) {
        const call = await app.track(`window.corvane.invoke(${JSON.stringify(command)}, {})`);
        if (answer) await answer((await lastCall(app, command)).call);
        const outcome = await app.settled(call);
        assert.equal(outcome.state, "rejected", command);
        assert.equal(outcome.type, "string", command);
        assert.match(outcome.reason, reason, command);
      }
      // Answers to nobody: a second one for a settled call, one for a call never made.
      const failed = await lastCall(app, "register_device");
      await app.signal("answered", failed.call, true, "{}");
      await app.signal("answered", "no-such-call", false, "x");

      const after = await app.track('window.corvane.invoke("get_config")');
      await app.signal("answered", (await lastCall(app, "get_config")).call, true, '{"username":"bob"}');
      assert.deepEqual(await app.settled(after), { state: "resolved", value: { username: "bob" } });
    } finally {
      await app.close();
    }
  });

  test("events: a handler that throws leaves the others their event; a payload that is not JSON is dropped", async () => {
    const app = await fx.withBridge();
    try {
      await app.ready();
      await app.page.evaluate(async () => {
        window.__got = [];
        await window.corvane.listen("connection-status", () => { throw new Error("handler broke"); });
        await window.corvane.listen("connection-status", (status) => window.__got.push(status));
      });
      await app.signal("emitted", "connection-status", '"connected"');
      await app.signal("emitted", "connection-status", "connected");  // not JSON text
      await app.signal("emitted", "connection-status", '"disconnected"');
      assert.deepEqual(await app.page.evaluate(() => window.__got), ["connected", "disconnected"]);
      assert.ok(app.consoleErrors().some((text) => text.includes("handler broke")), app.consoleErrors().join("\n"));
    } finally {
      await app.close();
    }
  });

  test("batches: each handler gets every payload in order, a batch handler the whole array once; one event comes as an array of one", async () => {
    const app = await fx.withBridge();
    try {
      await app.ready();
      await app.page.evaluate(async () => {
        window.__each = [];
        window.__batches = [];
        window.__unlistenBatch = await window.corvane.listen("tool-called", (ps) => window.__batches.push(ps), { batch: true });
        await window.corvane.listen("tool-called", (p) => { if (p.n === 2) throw new Error("handler broke"); });
        await window.corvane.listen("tool-called", (p) => window.__each.push(p.n));
      });
      const cases = [
        // [signal, its text, what the batch handler gets (null: nothing), what the others get]
        ["emittedBatch", '[{"n":1},{"n":2},{"n":3}]', [{ n: 1 }, { n: 2 }, { n: 3 }], [1, 2, 3]],
        ["emitted", '{"n":4}', [{ n: 4 }], [4]],
        ["emittedBatch", "[]", [], []],
        ["emittedBatch", '{"n":5}', null, []],        // not an array
        ["emittedBatch", '[{"n":6}', null, []],       // not JSON
        ["emittedBatch", '[{"n":7},{"n":8}]', [{ n: 7 }, { n: 8 }], [7, 8]],
      ];
      for (const [signal, text, batch, each] of cases) {
        const before = await app.page.evaluate(() => [window.__batches.length, window.__each.length]);
        await app.signal(signal, "tool-called", text);
        const [batches, got] = await app.page.evaluate(([b, e]) => [window.__batches.slice(b), window.__each.slice(e)], before);
        assert.deepEqual(batches, batch === null ? [] : [batch], `${signal} ${text}`);
        assert.deepEqual(got, each, `${signal} ${text}`);
      }
      assert.equal(app.consoleErrors().filter((t) => t.includes("not a JSON array")).length, 2, app.consoleErrors().join("\n"));
      assert.ok(app.consoleErrors().some((t) => t.includes("handler broke")));

      await app.page.evaluate(() => window.__unlistenBatch());
      await app.signal("emittedBatch", "tool-called", '[{"n":9}]');
      await app.signal("emittedBatch", "tool-enabled", '[{"n":10}]');
      assert.equal(await app.page.evaluate(() => window.__batches.length), 4, "nothing after unlisten");
      assert.deepEqual(await app.page.evaluate(() => window.__each.at(-1)), 9);
    } finally {
      await app.close();
    }
  });

  test("once the shell's object is gone (at quit), waiting calls fail, new ones fail at once, late answers and events change nothing", async () => {
    const app = await fx.withBridge();
    try {
      await app.ready();
      await app.page.evaluate(async () => {
        window.__got = [];
        await window.corvane.listen("tool-called", (p) => window.__got.push(p));
      });
      const waiting = await app.track('window.corvane.invoke("get_config")');
      const { call } = await lastCall(app, "get_config");

      await app.signal("destroyed");
      const outcome = await app.settled(waiting);
      assert.equal(outcome.state, "rejected");
      assert.equal(outcome.type, "string");

      const later = await app.settled(await app.track('window.corvane.invoke("open_url", { url: "https://x.example" })'));
      assert.equal(later.state, "rejected");
      assert.equal(later.type, "string");
      const subscription = await app.settled(await app.track('window.corvane.listen("tool-called", () => {})'));
      assert.equal(subscription.state, "rejected");
      assert.deepEqual((await sent(app)).map((c) => c.command), ["get_config"]);

      await app.signal("answered", call, true, '{"username":"late"}');
      await app.signal("emitted", "tool-called", '{"tool":"late"}');
      assert.deepEqual(await app.outcome(waiting), outcome);
      assert.deepEqual(await app.page.evaluate(() => window.__got), []);
    } finally {
      await app.close();
    }
  });

  test("the window page on this bridge: loads before the channel is ready, shows the account, follows events, sends commands", async () => {
    const app = await fx.withBridge({ pathname: "/", serviceUrl: "https://corvane.example" });
    try {
      const { page } = app;
      await page.locator("#setup-screen").waitFor();
      assert.deepEqual(await sent(app), []);

      await app.ready();
      const getConfig = await lastCall(app, "get_config");
      assert.deepEqual(JSON.parse(getConfig.args), {});
      const token = "a+b/c=d?e&f#g%h i";
      await app.signal("answered", getConfig.call, true, JSON.stringify({ username: "alice", token, tool_auth_modes: {} }));
      await page.locator("#main-screen").waitFor();
      assert.equal(await page.locator("#endpoint-url").textContent(), "https://corvane.example/u/alice/mcp");

      // The page subscribes once it has its configuration.
      await eventually(async () => {
        await app.signal("emitted", "connection-status", '"connected"');
        assert.equal(await page.locator("#status-text").textContent(), "Connected");
      });

      await page.getByRole("button", { name: "Account & billing" }).click();
      const openUrl = await lastCall(app, "open_url");
      const url = new URL(JSON.parse(openUrl.args).url);
      assert.equal(url.origin + url.pathname, "https://corvane.example/account");
      assert.deepEqual([...url.searchParams], [["token", token]]);
      await app.signal("answered", openUrl.call, true, "null");
    } finally {
      await app.close();
    }
  });
});
