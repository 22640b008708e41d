// Shared fixtures for the page tests: a loopback server for ui/, Debian's
// Chromium driven by playwright-core, and a stub in place of the desktop
// shell's bridge that records every call and lets a test answer each one;
// or the shell's own bridge script over a fake web channel.

import assert from "node:assert/strict";
import http from "node:http";
import { readFile } from "node:fs/promises";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { setTimeout as sleep } from "node:timers/promises";
import { chromium } from "playwright-core";

const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../..");
export const UI_DIR = path.join(ROOT, "ui");
// window.corvane as the shell injects it.
export const BRIDGE_SCRIPT = path.join(ROOT, "src/shell/bridge.js");

// The page's own clock starts here and stands still until a test moves it.
export const T0 = Date.parse("2025-03-14T09:26:53.000Z");

// Generous bounds: the machine may be busy with compiler jobs.
export const WAIT_MS = 10_000;
export const TEST_TIMEOUT_MS = 60_000;

const CONTENT_TYPES = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
};

// Serves ui/ on 127.0.0.1 at a port the system picks.
export async function startServer() {
  const server = http.createServer(async (req, res) => {
    const { pathname } = new URL(req.url, "http://loopback");
    if (pathname === "/favicon.ico") {  // the browser's own request, not the page's
      res.writeHead(204);
      res.end();
      return;
    }
    const file = path.join(UI_DIR, path.normalize(pathname === "/" ? "/index.html" : pathname));
    try {
      if (!file.startsWith(UI_DIR + path.sep)) throw new Error("outside ui/");
      const body = await readFile(file);
      res.writeHead(200, {
        "content-type": CONTENT_TYPES[path.extname(file)] ?? "application/octet-stream",
        "cache-control": "no-store",
      });
      res.end(body);
    } catch {
      res.writeHead(404, { "content-type": "text/plain" });
      res.end("not found");
    }
  });
  await new Promise((resolve, reject) => {
    server.once("error", reject);
    server.listen(0, "127.0.0.1", resolve);
  });
  return {
    origin: `http://127.0.0.1:${server.address().port}`,
    close: () => new Promise((resolve) => {
      server.closeAllConnections();
      server.close(resolve);
    }),
  };
}

export async function launchBrowser() {
  const executablePath = process.env.CHROMIUM || "/usr/bin/chromium";
  // Chromium's sandbox cannot start as root (CI runs as root); keep it on otherwise.
  const args = process.getuid?.() === 0 ? ["--no-sandbox"] : [];
  return chromium.launch({ executablePath, args, headless: true, timeout: 60_000 });
}

// Runs in the page before its own script: window.corvane as the shell would
// provide it, backed by a recorder the test reads and drives (window.__stub).
function installStubBridge({ serviceUrl, replies, listenFailures, clipboardFails }) {
  const calls = [];
  const pending = new Map();
  const listeners = new Map();
  const subscriptions = [];
  const rules = { ...replies };

  function settle(id, outcome) {
    const entry = pending.get(id);
    if (!entry) throw new Error(`call ${id} is not pending`);
    pending.delete(id);
    calls[id].settled = true;
    if ("error" in outcome) entry.reject(outcome.error);
    else entry.resolve(structuredClone(outcome.ok));
  }

  window.__stub = {
    calls,
    subscriptions,
    rules,
    resolve: (id, value) => settle(id, { ok: value }),
    reject: (id, text) => settle(id, { error: text }),
    // One delivery of the payloads (oldest first), as the shell sends a batch:
    // a batch handler gets them all at once, any other each in turn.
    emit(event, ...payloads) {
      const handlers = [...(listeners.get(event) ?? [])];
      for (const { handler, batch } of handlers) {
        if (batch) handler(structuredClone(payloads));
        else for (const payload of payloads) handler(structuredClone(payload));
      }
      return handlers.length;
    },
  };

  window.corvane = {
    invoke(command, args) {
      return new Promise((resolve, reject) => {
        const id = calls.length;
        calls.push({ id, command, args: args === undefined ? null : structuredClone(args), settled: false });
        pending.set(id, { resolve, reject });
        if (Object.hasOwn(rules, command)) queueMicrotask(() => settle(id, rules[command]));
      });
    },
    listen(event, handler, options) {
      subscriptions.push(event);
      if (Object.hasOwn(listenFailures, event)) return Promise.reject(listenFailures[event]);
      if (!listeners.has(event)) listeners.set(event, new Set());
      const entry = { handler, batch: options?.batch === true };
      listeners.get(event).add(entry);
      return Promise.resolve(() => listeners.get(event).delete(entry));
    },
  };
  if (serviceUrl !== undefined) window.corvane.serviceUrl = serviceUrl;

  if (clipboardFails) {
    Object.defineProperty(navigator, "clipboard", {
      configurable: true,
      value: { writeText: () => Promise.reject(new DOMException("Write permission denied.", "NotAllowedError")) },
    });
  }
}

// Polls `check` (which asserts) until it passes; rethrows its last failure
// once `timeout` ms have gone by.
export async function eventually(check, timeout = WAIT_MS) {
  const deadline = Date.now() + timeout;
  for (;;) {
    try {
      return await check();
    } catch (error) {
      if (Date.now() > deadline) throw error;
    }
    await sleep(20);
  }
}

/**
 * Opens the page in a fresh browser context.
 *   config:        what get_config answers at load (default null)
 *   configError:   get_config fails at load with this text instead
 *   holdConfig:    get_config stays unanswered until the test answers it
 *   replies:       { command: { ok: value } | { error: text } } answered at once
 *                  (commands without a rule wait for the test)
 *   serviceUrl:    window.corvane.serviceUrl (left out when undefined)
 *   listenFailures:{ event: text } subscriptions that fail
 *   clipboardFails: navigator.clipboard.writeText rejects
 */
export async function openPage(browser, server, options = {}) {
  const {
    config = null, configError, holdConfig = false, replies = {}, serviceUrl,
    listenFailures = {}, clipboardFails = false,
  } = options;

  const rules = { ...replies };
  if (!holdConfig) rules.get_config = configError !== undefined ? { error: configError } : { ok: config };

  const context = await browser.newContext({ viewport: { width: 380, height: 560 } });
  context.setDefaultTimeout(WAIT_MS);
  await context.grantPermissions(["clipboard-read", "clipboard-write"], { origin: server.origin });
  const page = await context.newPage();

  const consoleMessages = [];
  const pageErrors = [];
  const dialogs = [];
  const dialogAnswers = [];
  const requests = [];
  page.on("request", (request) => requests.push(new URL(request.url()).pathname));
  page.on("console", (msg) => consoleMessages.push({ type: msg.type(), text: msg.text() }));
  page.on("pageerror", (error) => pageErrors.push(error));
  page.on("dialog", async (dialog) => {
    dialogs.push({ type: dialog.type(), message: dialog.message() });
    const accept = dialogAnswers.length > 0 ? dialogAnswers.shift() : false;
    await (accept ? dialog.accept() : dialog.dismiss());
  });

  await page.clock.install({ time: T0 - 60_000 });
  await page.clock.pauseAt(T0);
  await page.addInitScript(installStubBridge, {
    serviceUrl, replies: rules, listenFailures, clipboardFails,
  });
  await page.goto(server.origin + "/");

  const app = {
    page,
    dialogs,
    requests,
    consoleMessages,
    consoleErrors: () => consoleMessages.filter((m) => m.type === "error").map((m) => m.text),

    /** Every bridge call so far, optionally only those of one command. */
    async calls(command) {
      const all = await page.evaluate(() => window.__stub.calls);
      return command === undefined ? all : all.filter((c) => c.command === command);
    },
    /** Waits for the n-th call (1-based) of a command and returns it. */
    async waitForCall(command, n = 1) {
      return eventually(async () => {
        const calls = await app.calls(command);
        assert.ok(calls.length >= n, `expected call ${n} of ${command}, saw ${calls.length}`);
        return calls[n - 1];
      });
    },
    resolve: (call, value = null) => page.evaluate(([id, v]) => window.__stub.resolve(id, v), [call.id, value]),
    reject: (call, text) => page.evaluate(([id, t]) => window.__stub.reject(id, t), [call.id, text]),
    /** Answers later calls of a command at once. */
    reply: (command, outcome) => page.evaluate(([c, o]) => { window.__stub.rules[c] = o; }, [command, outcome]),
    /** Leaves later calls of a command for the test to answer. */
    hold: (command) => page.evaluate((c) => { delete window.__stub.rules[c]; }, command),
    subscriptions: () => page.evaluate(() => window.__stub.subscriptions),
    /** Delivers an event to the page's listeners; fails when nobody listens. */
    emit: (event, payload) => app.emitBatch(event, [payload]),
    /** Delivers several events of one name at once, oldest first, as the shell batches them. */
    async emitBatch(event, payloads) {
      const delivered = await page.evaluate(([e, p]) => window.__stub.emit(e, ...p), [event, payloads]);
      assert.ok(delivered > 0, `nobody listens to ${event}`);
    },
    /** The answer to the next confirmation dialog(s). */
    answerDialogs: (...accepts) => dialogAnswers.push(...accepts),

    text: (selector) => page.locator(selector).textContent(),
    visible: (selector) => page.locator(selector).isVisible(),
    style: (selector, property) => page.locator(selector).evaluate(
      (el, p) => getComputedStyle(el).getPropertyValue(p), property),
    /** The computed `properties` once the element's transitions (which run in real time) have ended. */
    look: (selector, properties) => page.locator(selector).evaluate(async (el, props) => {
      for (;;) {
        const running = el.getAnimations().filter((a) => a instanceof CSSTransition);
        if (running.length === 0) break;
        await Promise.allSettled(running.map((a) => a.finished));
      }
      const style = getComputedStyle(el);
      return Object.fromEntries(props.map((p) => [p, style.getPropertyValue(p)]));
    }, properties),
    /** Whether a CSS animation (not a transition) runs on the element. */
    animated: (selector) => page.locator(selector).evaluate(
      (el) => el.getAnimations().some((a) => a instanceof CSSAnimation)),
    /** Moves the page's clock on, firing every timer that falls due. */
    advance: (ms) => page.clock.runFor(ms),

    /** Waits until the page has subscribed to all three events. */
    async ready() {
      await eventually(async () => assert.equal((await app.subscriptions()).length, 3));
    },

    async close() {
      await context.close();
      assert.deepEqual(pageErrors.map(String), [], "uncaught errors in the page");
    },
  };
  return app;
}

// An RFC 3339 time stamp in UTC as the core writes them: microseconds and +00:00.
export function stamp(ms) {
  const iso = new Date(ms).toISOString();        // 2025-03-14T09:26:53.000Z
  return iso.slice(0, 23) + "123+00:00";         // sub-millisecond digits do not matter
}

export const REGISTERED = Object.freeze({
  username: "alice",
  token: "tok-123",
  tool_auth_modes: {},
});

// One browser and one server for each test file.
export function suiteFixtures(before, after) {
  const shared = {};
  before(async () => {
    shared.server = await startServer();
    shared.browser = await launchBrowser();
  });
  after(async () => {
    await shared.browser?.close();
    await shared.server?.close();
  });
  return {
    open: (options) => openPage(shared.browser, shared.server, options),
    withBridge: (options) => openWithBridge(shared.browser, shared.server, options),
    get server() { return shared.server; },
  };
}

// Runs in the page before the bridge script: QWebChannel as qwebchannel.js
// would give it, whose channel becomes ready when the test says so and whose
// one object, "bridge", records invoke() and lets the test send its signals
// (window.__fake). window.__track(promise) keeps how a promise settled.
function installFakeChannel({ transport }) {
  const signal = () => {
    const handlers = [];
    return { handlers, connect: (handler) => handlers.push(handler) };
  };
  const shell = {
    answered: signal(),
    emitted: signal(),
    emittedBatch: signal(),
    destroyed: signal(),
    invoke(call, command, args) {
      fake.calls.push({ call, command, args });
      if (fake.failingCommands.includes(command)) throw new Error(`the channel refused ${command}`);
    },
  };
  let initialise = null;
  const fake = {
    calls: [],
    failingCommands: [],
    channels: 0,
    thrown: [],  // what signal handlers threw into the channel
    QWebChannel: function QWebChannel(givenTransport, callback) {
      fake.channels++;
      fake.transport = givenTransport;
      initialise = () => callback({ objects: { bridge: shell } });
    },
    ready() {
      initialise();
    },
    // As qwebchannel.js delivers a signal: each connected handler in turn.
    signal(name, ...args) {
      for (const handler of shell[name].handlers) {
        try {
          handler(...args);
        } catch (error) {
          fake.thrown.push(String(error));
          return;
        }
      }
    },
  };
  window.__fake = fake;
  const outcomes = [];
  window.__outcomes = outcomes;
  window.__track = (promise) => {
    const index = outcomes.length;
    outcomes.push({ state: "pending" });
    Promise.resolve(promise).then(
      (value) => { outcomes[index] = { state: "resolved", value }; },
      (reason) => { outcomes[index] = { state: "rejected", reason, type: typeof reason }; });
    return index;
  };
  if (transport) window.qt = { webChannelTransport: { send() {}, onmessage: null } };
}

/**
 * Opens `pathname` (default: a blank page) with the shell's bridge script run
 * as the shell runs it: first in the document, in one strict function with
 * QWebChannel and SERVICE_URL as local names. The page's clock is real.
 *   transport:  window.qt.webChannelTransport exists (default true)
 *   serviceUrl: what the shell fills in as SERVICE_URL
 */
export async function openWithBridge(browser, server, options = {}) {
  const { transport = true, serviceUrl = "https://corvane.example", pathname = "/blank.html" } = options;
  const source = await readFile(BRIDGE_SCRIPT, "utf8");
  const context = await browser.newContext({ viewport: { width: 380, height: 560 } });
  context.setDefaultTimeout(WAIT_MS);
  const page = await context.newPage();
  const pageErrors = [];
  const consoleMessages = [];
  page.on("pageerror", (error) => pageErrors.push(error));
  page.on("console", (msg) => consoleMessages.push({ type: msg.type(), text: msg.text() }));
  await page.route(`${server.origin}/blank.html`, (route) =>
    route.fulfill({ contentType: "text/html", body: "<!DOCTYPE html><title>blank</title>" }));
  await page.addInitScript(installFakeChannel, { transport });
  await page.addInitScript({
    content: `(function () {\n"use strict";\nconst QWebChannel = window.__fake.QWebChannel;\n` +
      `const SERVICE_URL = ${JSON.stringify(serviceUrl)};\n${source}})();\n`,
  });
  await page.goto(server.origin + pathname);

  const fake = {
    page,
    consoleErrors: () => consoleMessages.filter((m) => m.type === "error").map((m) => m.text),
    ready: () => page.evaluate(() => window.__fake.ready()),
    calls: () => page.evaluate(() => window.__fake.calls),
    /** Sends a signal of the shell's object, e.g. ("answered", "1", true, "{}"). */
    signal: (name, ...args) => page.evaluate(([n, a]) => window.__fake.signal(n, ...a), [name, args]),
    /** Tracks the promise that `expression` gives in the page; returns its index. */
    track: (expression) => page.evaluate(`window.__track(${expression})`),
    /** How the tracked promise settled, once it has (a check that can wait). */
    async settled(index) {
      return eventually(async () => {
        const outcome = await page.evaluate((i) => window.__outcomes[i], index);
        assert.notEqual(outcome.state, "pending", `promise ${index} is still pending`);
        return outcome;
      });
    },
    outcome: (index) => page.evaluate((i) => window.__outcomes[i], index),
    async close() {
      const thrown = await page.evaluate(() => window.__fake.thrown);
      await context.close();
      assert.deepEqual(thrown, [], "exceptions thrown into the channel");
      assert.deepEqual(pageErrors.map(String), [], "uncaught errors in the page");
    },
  };
  return fake;
}
