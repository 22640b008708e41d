// Hostile clients and computers, each against a relay of its own while a
// probe (liveness.mjs) measures how everyone else is served. Each attack
// reports what it saw as plain facts; attacks.test.mjs asserts on them and
// bench/relay/attacks.mjs prints them as a table.
//
// An attack is { name, options, launcher?, prepare(ctx), run(ctx, prepared) }:
// `options` are relay options ({ "--queue-limit": 8 }); those the binary does
// not list in --help are left out, so that an older build can be measured
// under the same attack. `prepare` sets up accounts and payloads before the
// measurement starts; `run` attacks and resolves to { summary, ...facts },
// bounding every wait by ctx.left().
import http from "node:http";
import net from "node:net";
import { performance } from "node:perf_hooks";

import {
  FakeComputer,
  RawConnection,
  Relay,
  echoTools,
  memoryOf,
  mcpHeaders,
  openSession,
  postJson,
  relayOptions,
  rpc,
  sleep,
  until,
  within,
} from "./harness.mjs";
import { startProbe } from "./liveness.mjs";

const KiB = 1024;
const MiB = 1024 * 1024;

const OFFLINE = -32000;

// Runs one attack on a fresh relay; resolves to the probe's measures, the
// attack's facts (`outcome`) and the options the binary lacked.
export async function runAttack(
  attack,
  { binary, port, capMs = 30000, ceilingMiB = 1536, everyMs = 100 },
) {
  const known = relayOptions(binary);
  const args = ["--registrations-per-hour", "0"];
  const missingOptions = [];
  for (const [name, value] of Object.entries(attack.options ?? {})) {
    if (!known.has(name)) missingOptions.push(name);
    else args.push(name, ...(value === true ? [] : [String(value)]));
  }
  const relay = await Relay.start({ port, binary, args, launcher: attack.launcher });
  const cleanups = [];
  let probe;
  let measured;
  const ctx = {
    relay,
    capMs,
    deadline: Infinity,
    left: () => Math.max(0, ctx.deadline - performance.now()),
    defer: (fn) => cleanups.push(fn),
    rssMiB: () => (memoryOf(relay.pid)?.rssKiB ?? 0) / KiB,
    // Ends the measurement early, for an attack whose last part is not
    // about serving others (stopping the relay).
    endMeasurement: async () => {
      measured ??= await probe.stop();
    },
  };
  try {
    const prepared = await attack.prepare?.(ctx);
    probe = await startProbe(relay, { everyMs, ceilingMiB });
    const started = performance.now();
    ctx.deadline = started + capMs;
    let outcome;
    try {
      // The attack bounds its own waits; this only catches one that does not.
      outcome = await within(capMs + 20000, attack.name, attack.run(ctx, prepared));
    } catch (error) {
      outcome = { summary: `attack failed: ${error.message}`, failed: true };
    }
    const ms = performance.now() - started;
    await ctx.endMeasurement();
    return { name: attack.name, ms, missingOptions, ...measured, outcome };
  } finally {
    await ctx.endMeasurement().catch(() => {});
    for (const cleanup of cleanups.reverse()) await Promise.resolve(cleanup()).catch(() => {});
    await relay.stop();
  }
}

// An account with a computer on its link (echoTools unless `answer` is
// given) and an MCP session: what most attacks aim at.
async function target(ctx, { answer = echoTools, label = "target" } = {}) {
  const account = await ctx.relay.register();
  const computer = await FakeComputer.connect(ctx.relay, account.token, { label, answer });
  ctx.defer(() => computer.ws.terminate());
  const url = ctx.relay.mcpUrl(account.username);
  const session = await openSession(url);
  return { account, computer, url, session, path: new URL(url).pathname };
}

async function raw(ctx, options) {
  const connection = await RawConnection.open(ctx.relay, options);
  ctx.defer(() => connection.destroy());
  return connection;
}

const hostLine = (ctx) => `Host: ${new URL(ctx.relay.url).host}\r\n`;

const elapsed = (since) => Math.round(performance.now() - since);

// The answer to one POST, or what stood for it: { status: "none", error }.
async function post(ctx, url, body, headers) {
  const start = performance.now();
  const answer = await postJson(url, body, headers, { timeoutMs: ctx.left() }).catch((error) => ({
    status: "none",
    error: error.message,
  }));
  const code = answer.json && !Array.isArray(answer.json) ? answer.json.error?.code : undefined;
  return {
    status: answer.status,
    code,
    message: answer.json?.error?.message,
    arrayLength: Array.isArray(answer.json) ? answer.json.length : undefined,
    ms: elapsed(start),
    error: answer.error,
  };
}

function describePost({ status, code, message, arrayLength, ms, error }) {
  if (status === "none") return `no answer after ${ms} ms (${error})`;
  const what = arrayLength !== undefined ? `an array of ${arrayLength}` : (code ?? "");
  return `${status} ${what} in ${ms} ms${message ? `: ${message.slice(0, 60)}` : ""}`;
}

// One large body on a session of the target account.
function bigBody(name, build) {
  return {
    name,
    async prepare(ctx) {
      const aim = await target(ctx);
      return { ...aim, body: build() };
    },
    async run(ctx, { url, session, body }) {
      const answer = await post(ctx, url, body, mcpHeaders(session));
      return { ...answer, bodyMiB: body.length / MiB, summary: describePost(answer) };
    },
  };
}

const emptyObjects = (count) => `[${"{},".repeat(count - 1)}{}]`;

const pings = (count) => {
  const parts = [];
  for (let id = 1; id <= count; id++) parts.push(`{"jsonrpc":"2.0","id":${id},"method":"ping"}`);
  return `[${parts.join(",")}]`;
};

export const batchOfEmptyObjects = bigBody("batch of 200,000 {}", () => emptyObjects(200000));
export const millionPings = bigBody("10^6 pings in one batch (~43 MiB)", () => pings(1000000));
export const hugeEmptyObjects = bigBody("47 MiB of [{},…]", () =>
  emptyObjects(Math.floor((47 * MiB) / 3)),
);

// A chunk-size line that never ends: `1;` and then extension bytes forever.
export const endlessChunkLine = {
  name: "endless chunk-size line",
  prepare: (ctx) => target(ctx),
  async run(ctx, { path, session }) {
    const limit = 384 * MiB;
    const connection = await raw(ctx);
    const start = performance.now();
    await connection.write(
      `POST ${path} HTTP/1.1\r\n${hostLine(ctx)}Content-Type: application/json\r\n` +
        `Accept: application/json, text/event-stream\r\nMcp-Session-Id: ${session}\r\n` +
        `Transfer-Encoding: chunked\r\n\r\n1;`,
    );
    const filler = Buffer.alloc(64 * KiB, "a");
    let sent = 0;
    while (!connection.ended && sent < limit && ctx.left() > 0) {
      sent += filler.length;
      if (!connection.socket.write(filler)) {
        await Promise.race([connection.drained(), sleep(ctx.left())]);
      }
    }
    // A close that races the last writes is seen a moment later.
    await Promise.race([connection.closed, sleep(Math.min(1000, ctx.left()))]);
    const answer = await connection.nextResponse(0);
    const closed = connection.ended;
    const sentMiB = Math.round(sent / MiB);
    return {
      closed,
      sentMiB,
      status: answer?.status,
      ms: elapsed(start),
      summary: closed
        ? `closed after ${sentMiB} MiB sent${answer ? ` (${answer.status})` : ""}`
        : `still open after ${sentMiB} MiB in ${elapsed(start)} ms`,
    };
  },
};

// Headers that declare a body and then nothing: the answer should not wait
// for bytes that never come. Resolves to { status, ms, closed } per connection.
async function declareAndStall(ctx, connections, waitMs) {
  return Promise.all(
    connections.map(async ({ connection, head }) => {
      const start = performance.now();
      await connection.write(head);
      const answer = await connection.nextResponse(Math.min(waitMs, ctx.left()));
      const ms = elapsed(start);
      // The relay closes after such an answer; give it a moment to do so.
      if (answer) await Promise.race([connection.closed, sleep(1000)]);
      return {
        status: answer?.status,
        retryAfter: answer?.headers["retry-after"],
        ms,
        closed: connection.ended,
      };
    }),
  );
}

const mcpHead = (ctx, path, length, session) =>
  `POST ${path} HTTP/1.1\r\n${hostLine(ctx)}Content-Type: application/json\r\n` +
  `Accept: application/json, text/event-stream\r\n` +
  (session ? `Mcp-Session-Id: ${session}\r\n` : "") +
  `Content-Length: ${length}\r\n\r\n`;

export const unknownUserStalls = {
  name: "6 × 48 MiB declared to an unknown user",
  async run(ctx) {
    const path = `/u/${"q".repeat(26)}/mcp`;
    const connections = [];
    for (let i = 0; i < 6; i++) {
      connections.push({ connection: await raw(ctx), head: mcpHead(ctx, path, 48 * MiB) });
    }
    const answers = await declareAndStall(ctx, connections, 5000);
    const statuses = answers.map((a) => a.status ?? "none");
    return {
      answers,
      summary: `${statuses.join(" ")}; ${answers.filter((a) => a.closed).length}/6 closed; worst ${Math.max(...answers.map((a) => a.ms))} ms`,
    };
  },
};

// A tools/call of the `reply` tool padded to exactly `size` bytes: the
// computer answers `text` whatever the padding.
function paddedCall(size, text) {
  const shell = (pad) =>
    JSON.stringify({
      jsonrpc: "2.0",
      id: 1,
      method: "tools/call",
      params: { name: "reply", arguments: { pad, result: { content: [{ type: "text", text }] } } },
    });
  const overhead = shell("").length;
  return Buffer.from(shell("p".repeat(size - overhead)));
}

export const overBodyBudget = {
  name: "bodies beyond --body-budget 8",
  options: { "--body-budget": 8 },
  prepare: (ctx) => target(ctx),
  async run(ctx, { path, session }) {
    // The first holds 6 MiB of the budget while it uploads; the second does not fit beside it.
    const first = paddedCall(6 * MiB, "first");
    const holding = await raw(ctx);
    await holding.write(mcpHead(ctx, path, first.length, session));
    await holding.write(first.subarray(0, MiB));
    await sleep(200);
    const [second] = await declareAndStall(
      ctx,
      [{ connection: await raw(ctx), head: mcpHead(ctx, path, 6 * MiB, session) }],
      3000,
    );
    await holding.write(first.subarray(MiB));
    const firstAnswer = await holding.nextResponse(Math.min(10000, ctx.left()));
    const firstText = firstAnswer?.json?.result?.content?.[0]?.text;
    return {
      second,
      first: { status: firstAnswer?.status, text: firstText },
      summary:
        `second: ${second.status ?? "none"}` +
        `${second.retryAfter ? ` Retry-After ${second.retryAfter}` : ""}` +
        `${second.closed ? ", closed" : ""} after ${second.ms} ms; ` +
        `first: ${firstAnswer?.status ?? "none"}`,
    };
  },
};

// A computer that stops reading but answers blindly: the relay's ids for the
// calls it sends are consecutive from 1 on a link, so answering 1, 2, 3, …
// keeps new calls flowing into a link that takes nothing in.
export const computerStopsReading = {
  name: "computer stops reading, answers blindly",
  options: { "--transfer-timeout": 2, "--min-rate": MiB },
  prepare: (ctx) => target(ctx),
  async run(ctx, { computer, url, session }) {
    const body = JSON.stringify({
      jsonrpc: "2.0",
      id: 1,
      method: "tools/call",
      params: { name: "echo", arguments: { blob: "b".repeat(MiB) } },
    });
    const firstId = computer.requests.length + 1;
    const ws = computer.ws;
    ws._socket.pause();
    const start = performance.now();
    const endAt = start + Math.min(15000, ctx.capMs);
    const rssStart = ctx.rssMiB();
    // When each call's body was sent whole; its id is one of firstId, firstId + 1, …
    const sentAt = [];
    const delivered = new Set(); // ids whose blind answer reached a client
    const answeredAt = new Map();
    const answer = (id) =>
      ws.readyState === ws.OPEN &&
      ws.send(
        JSON.stringify({
          jsonrpc: "2.0",
          id,
          result: { content: [{ type: "text", text: String(id) }] },
        }),
      );
    // Each id a moment after a call was sent, and again every 50 ms until its
    // answer reached a client: one that comes before its call is dropped.
    const answering = setInterval(() => {
      const now = performance.now();
      sentAt.forEach((at, i) => {
        const id = firstId + i;
        if (delivered.has(id) || now - at < 10) return;
        const last = answeredAt.get(id);
        if (last === undefined || now - last > 50) {
          answeredAt.set(id, now);
          answer(id);
        }
      });
    }, 10);
    ctx.defer(() => clearInterval(answering));
    const call = () =>
      new Promise((resolve) => {
        const req = http.request(url, {
          method: "POST",
          agent: false,
          headers: { "content-type": "application/json", ...mcpHeaders(session) },
        });
        req.setTimeout(Math.max(1, endAt - performance.now() + 5000), () =>
          req.destroy(new Error("no answer")),
        );
        req.on("finish", () => sentAt.push(performance.now()));
        req.on("error", (error) => resolve({ status: "none", error: error.message }));
        req.on("response", (res) => {
          const chunks = [];
          res.on("data", (chunk) => chunks.push(chunk));
          res.on("end", () => {
            let json;
            try {
              json = JSON.parse(Buffer.concat(chunks).toString());
            } catch {
              json = undefined;
            }
            resolve({ status: res.statusCode, json });
          });
          res.on("error", (error) => resolve({ status: "none", error: error.message }));
        });
        req.end(body);
      });
    const errors = {};
    let answered = 0;
    let offlineAt;
    let stop = false;
    let grewPast;
    const client = async () => {
      while (!stop && performance.now() < endAt) {
        const reply = await call();
        const id = Number(reply.json?.result?.content?.[0]?.text);
        if (Number.isInteger(id)) {
          delivered.add(id);
          answered++;
          continue;
        }
        const code = reply.json?.error?.code ?? `HTTP ${reply.status}`;
        errors[code] = (errors[code] ?? 0) + 1;
        if (code === OFFLINE) {
          offlineAt ??= performance.now();
          stop = true;
        }
      }
    };
    const watch = (async () => {
      while (!stop && performance.now() < endAt) {
        if (ctx.rssMiB() - rssStart > 600) {
          grewPast = 600;
          stop = true;
        }
        await sleep(100);
      }
    })();
    await Promise.all([client(), client(), client(), client(), watch]);
    clearInterval(answering);
    // Reading again: a relay that cut the link has closed it; one that did not keeps it.
    ws._socket.resume();
    const code = await Promise.race([computer.closed, sleep(3000).then(() => undefined)]);
    const linkClosed = ws.readyState !== ws.OPEN;
    return {
      linkClosed,
      closeCode: code,
      answered,
      errors,
      calls: sentAt.length,
      offlineAfterMs: offlineAt && Math.round(offlineAt - start),
      summary:
        `${linkClosed ? "link closed" : "link kept"}` +
        `${offlineAt ? `, calls offline after ${Math.round(offlineAt - start)} ms` : ""}` +
        `; ${sentAt.length} calls of 1 MiB, ${answered} answered in ${elapsed(start)} ms` +
        `${grewPast ? `; stopped: relay grew past ${grewPast} MiB` : ""}; errors ${JSON.stringify(errors)}`,
    };
  },
};

// Texts of the computer while no call waits for one.
export const unsolicitedMessages = {
  name: "3 unsolicited 60 MiB messages",
  async prepare(ctx) {
    const aim = await target(ctx);
    return { ...aim, text: emptyObjects(20 * MiB) }; // 60 MiB
  },
  async run(ctx, { computer, url, session, text }) {
    const start = performance.now();
    for (let i = 0; i < 3; i++) {
      await new Promise((resolve) => computer.ws.send(text, resolve));
    }
    // The relay has read them once it answers a ping sent after them.
    const pong = new Promise((resolve) => computer.ws.once("pong", resolve));
    computer.ws.ping();
    const read = await Promise.race([
      pong.then(() => true),
      computer.closed.then(() => false),
      sleep(ctx.left()).then(() => false),
    ]);
    const readMs = elapsed(start);
    const after = await rpc(
      url,
      "tools/call",
      { name: "echo", arguments: { after: true } },
      { session, timeoutMs: Math.max(1, ctx.left()) },
    ).catch((error) => ({ status: "none", text: error.message }));
    const served = Boolean(after.json?.result);
    return {
      read,
      readMs,
      linkOpen: computer.ws.readyState === computer.ws.OPEN,
      served,
      summary: `${read ? `read in ${readMs} ms` : `not read after ${readMs} ms`}; link ${computer.ws.readyState === computer.ws.OPEN ? "open" : "closed"}; next call ${served ? "answered" : `failed (${after.status})`}`,
    };
  },
};

// Many connections from another loopback address, each with half a request
// line, against a relay with few descriptors. Meanwhile the target's
// computer reconnects from 127.0.0.1 and is called.
export const descriptorFlood = {
  name: "1,100 half requests from 127.0.0.2, nofile 1024",
  launcher: ["prlimit", "--nofile=1024:1024", "--"],
  options: { "--header-timeout": 2, "--max-connections-per-address": 64 },
  prepare: (ctx) => target(ctx),
  async run(ctx, { account, path, url, session }) {
    const headerTimeoutMs = 2000;
    const logBefore = ctx.relay.stderr.length;
    const start = performance.now();
    const connections = [];
    let failedToConnect = 0;
    for (let batch = 0; batch < 11; batch++) {
      await Promise.all(
        Array.from({ length: 100 }, async () => {
          const connection = await RawConnection.open(ctx.relay, {
            localAddress: "127.0.0.2",
          }).catch(() => undefined);
          if (!connection) {
            failedToConnect++;
            return;
          }
          ctx.defer(() => connection.destroy());
          connections.push(connection);
          connection.write(`POST ${path.slice(0, 8)}`);
        }),
      );
    }
    const openedMs = elapsed(start);
    await sleep(500);
    const closedAtOnce = connections.filter(
      (c) => c.ended && c.receivedBytes === 0 && c.closedAt - c.openedAt < 500,
    ).length;

    // The computer comes back over a new link from the usual address and is called.
    const reconnectStart = performance.now();
    let reconnect;
    try {
      const again = await FakeComputer.connect(ctx.relay, account.token, { label: "again" });
      ctx.defer(() => again.ws.terminate());
      const answer = await rpc(
        url,
        "tools/call",
        { name: "echo", arguments: { again: true } },
        { session, timeoutMs: Math.max(1, ctx.left()) },
      );
      const text = answer.json?.result?.content?.[0]?.text;
      reconnect = {
        ok: text !== undefined && JSON.parse(text).computer === "again",
        ms: elapsed(reconnectStart),
      };
    } catch (error) {
      reconnect = { ok: false, ms: elapsed(reconnectStart), error: error.message };
    }

    // Past the header time-out every half request is gone.
    const waitUntil = start + openedMs + headerTimeoutMs + 2500;
    await sleep(Math.max(0, Math.min(waitUntil - performance.now(), ctx.left())));
    const stillOpen = connections.filter((c) => !c.ended).length;
    const lines = ctx.relay.stderr
      .slice(logBefore)
      .split("\n")
      .filter((line) => line && !/corvane-relay: access |computer/.test(line));
    return {
      opened: connections.length,
      failedToConnect,
      closedAtOnce,
      stillOpen,
      reconnect,
      logLines: lines.length,
      logSample: lines.slice(0, 5),
      summary:
        `${closedAtOnce} closed at once, ${stillOpen}/${connections.length} open after ${elapsed(start)} ms; ` +
        `reconnect ${reconnect.ok ? `ok in ${reconnect.ms} ms` : `failed (${reconnect.error ?? "no answer"})`}; ` +
        `${lines.length} log lines`,
    };
  },
};

// Clients that leave while their calls wait for a computer that never answers.
export const abandonedCalls = {
  name: "8 abandoned calls, --queue-limit 8",
  options: { "--queue-limit": 8 },
  prepare: (ctx) =>
    target(ctx, {
      answer: (message, computer) =>
        message.method === "tools/call" ? new Promise(() => {}) : echoTools(message, computer),
    }),
  async run(ctx, { computer, url, session }) {
    const start = performance.now();
    const leaving = Array.from({ length: 8 }, (_, i) => {
      const body = JSON.stringify({
        jsonrpc: "2.0",
        id: i + 1,
        method: "tools/call",
        params: { name: "hold", arguments: { n: i + 1 } },
      });
      const req = http.request(url, {
        method: "POST",
        agent: false,
        headers: { "content-type": "application/json", ...mcpHeaders(session) },
      });
      req.on("error", () => {});
      req.end(body);
      return req;
    });
    // Until the computer has what the relay sends at once and the rest is queued behind it.
    await until(Math.min(5000, ctx.left()), "the first calls sent", () =>
      computer.calls().length >= 1 ? true : undefined,
    ).catch(() => {});
    await sleep(700);
    for (const req of leaving) req.destroy();
    // Whatever the computer was sent of them, also after the clients left, is cancelled.
    const sentIds = () => computer.calls().map((call) => call.id);
    const cancelledIds = () =>
      computer.others
        .filter((m) => m.method === "notifications/cancelled")
        .map((m) => m.params?.requestId);
    await until(Math.min(3000, ctx.left()), "the cancellations", () => {
      const cancelled = cancelledIds();
      return sentIds().every((id) => cancelled.includes(id)) ? true : undefined;
    }).catch(() => {});
    await sleep(200); // for one sent late, and its cancellation
    const sent = sentIds();
    const cancelled = cancelledIds();

    // A ninth client: it is queued, sent and answered.
    const ninthStart = performance.now();
    const ninth = rpc(
      url,
      "tools/call",
      { name: "hold", arguments: { n: 9 } },
      { session, timeoutMs: Math.max(1, Math.min(8000, ctx.left())) },
    ).catch((error) => ({ status: "none", text: error.message }));
    let answeredEarly;
    ninth.then(() => {
      answeredEarly = true;
    });
    const reached = await until(Math.min(4000, ctx.left()), "the ninth call", () =>
      answeredEarly
        ? null
        : (computer.calls().find((call) => call.params?.arguments?.n === 9) ?? undefined),
    ).catch(() => null);
    if (reached) {
      computer.ws.send(
        JSON.stringify({
          jsonrpc: "2.0",
          id: reached.id,
          result: { content: [{ type: "text", text: "ninth" }] },
        }),
      );
    }
    const ninthAnswer = await ninth;
    const ninthText = ninthAnswer.json?.result?.content?.[0]?.text;
    return {
      sent,
      cancelled,
      ninth: {
        status: ninthAnswer.status,
        reachedComputer: Boolean(reached),
        text: ninthText,
        ms: elapsed(ninthStart),
      },
      ms: elapsed(start),
      summary:
        `${cancelled.length}/${sent.length} sent calls cancelled; ninth: ${ninthAnswer.status}` +
        `${reached ? ", reached the computer" : ""}${ninthText ? `, got "${ninthText}"` : ""}`,
    };
  },
};

// Time limits that tell a slow but honest client from one that holds a
// connection: the honest one is served.
export const deadlines = {
  name: "deadlines: keep-alive, slow upload, slow header, idle",
  options: {
    "--idle-timeout": 8,
    "--header-timeout": 2,
    "--transfer-timeout": 2,
    "--min-rate": 131072,
  },
  prepare: (ctx) => target(ctx),
  async run(ctx, { path, session }) {
    const healthz = `GET /healthz HTTP/1.1\r\n${hostLine(ctx)}\r\n`;

    // Idles 5 s on keep-alive, then uploads about 1 MB at 128 KiB/s.
    const slowUpload = (async () => {
      const connection = await raw(ctx);
      await connection.write(healthz);
      const first = await connection.nextResponse(Math.min(5000, ctx.left()));
      await sleep(5000);
      const body = paddedCall(1000000, "uploaded");
      const start = performance.now();
      await connection.write(mcpHead(ctx, path, body.length, session));
      const step = 16 * KiB;
      for (let at = 0, i = 0; at < body.length && !connection.ended; at += step, i++) {
        // On a fixed schedule, so that late timers do not add up.
        await sleep(Math.max(0, start + i * 125 - performance.now()));
        connection.socket.write(body.subarray(at, at + step));
      }
      const uploadMs = elapsed(start);
      const second = await connection.nextResponse(Math.min(10000, ctx.left()));
      return {
        first: first?.status,
        second: second?.status,
        text: second?.json?.result?.content?.[0]?.text,
        uploadMs,
      };
    })();

    // A header at one byte a second.
    const slowHeader = (async () => {
      const connection = await raw(ctx);
      const start = performance.now();
      const bytes = Buffer.from(healthz);
      for (let i = 0; i < bytes.length && !connection.ended; i++) {
        if (performance.now() - start > Math.min(8000, ctx.left())) break;
        connection.socket.write(bytes.subarray(i, i + 1));
        await Promise.race([sleep(1000), connection.closed]);
      }
      const answer = await connection.nextResponse(0);
      return {
        cutAfterMs: connection.ended ? Math.round((await connection.closed).at - start) : undefined,
        status: answer?.status,
      };
    })();

    // Idle after one answer.
    const idle = (async () => {
      const connection = await raw(ctx);
      await connection.write(healthz);
      const answer = await connection.nextResponse(Math.min(5000, ctx.left()));
      const start = performance.now();
      await Promise.race([connection.closed, sleep(Math.min(12000, ctx.left()))]);
      return {
        status: answer?.status,
        closedAfterMs: connection.ended
          ? Math.round((await connection.closed).at - start)
          : undefined,
      };
    })();

    const [upload, header, idleOne] = await Promise.all([slowUpload, slowHeader, idle]);
    const seconds = (ms) =>
      ms === undefined ? "not closed" : `closed after ${(ms / 1000).toFixed(1)} s`;
    return {
      upload,
      header,
      idle: idleOne,
      summary:
        `upload after 5 s idle: ${upload.second ?? "none"} (${(upload.uploadMs / 1000).toFixed(1)} s); ` +
        `slow header ${seconds(header.cutAfterMs)}${header.status ? ` (${header.status})` : ""}; ` +
        `idle ${seconds(idleOne.closedAfterMs)}`,
    };
  },
};

// SIGTERM with a call in flight.
export const stopWithCallInFlight = {
  name: "SIGTERM with a call in flight",
  options: { "--drain-timeout": 2 },
  async prepare(ctx) {
    const aim = await target(ctx);
    const idle = await raw(ctx);
    await idle.write(`GET /healthz HTTP/1.1\r\n${hostLine(ctx)}\r\n`);
    await idle.nextResponse(5000);
    return { ...aim, idle };
  },
  async run(ctx, { computer, url, session, idle }) {
    const drainMs = 2000;
    const calls = computer.requests.length;
    const call = rpc(
      url,
      "tools/call",
      { name: "hold", arguments: {} },
      { session, timeoutMs: Math.min(15000, ctx.left()) },
    ).catch((error) => ({ status: "none", text: error.message }));
    await computer.received(calls + 1, Math.min(5000, ctx.left()));
    await sleep(1000); // for the probe
    await ctx.endMeasurement();
    const closeCode = new Promise((resolve) => computer.ws.once("close", (code) => resolve(code)));

    const start = performance.now();
    ctx.relay.child.signal("SIGTERM");
    const answer = await call;
    const answeredMs = elapsed(start);
    const newConnection = await new Promise((resolve) => {
      const socket = net.connect(ctx.relay.port, "127.0.0.1");
      socket.once("connect", () => {
        socket.destroy();
        resolve("accepted");
      });
      socket.once("error", (error) => resolve(error.code));
    });
    const code = await Promise.race([closeCode, sleep(3000).then(() => undefined)]);
    const idleClosedMs = await Promise.race([
      idle.closed.then(({ at }) => Math.round(at - start)),
      sleep(3000).then(() => undefined),
    ]);
    const exit = await Promise.race([
      ctx.relay.child.exited,
      sleep(drainMs + 8000).then(() => undefined),
    ]);
    const exitMs = elapsed(start);
    return {
      status: answer.status,
      code: answer.json?.error?.code,
      message: answer.json?.error?.message ?? answer.text,
      answeredMs,
      closeCode: code,
      newConnection,
      idleClosedMs,
      exit,
      exitMs,
      drainMs,
      summary:
        `call: ${answer.status} ${answer.json?.error?.code ?? ""} in ${answeredMs} ms; ` +
        `computer closed ${code ?? "–"}; new connection ${newConnection}; ` +
        `exit ${exit ? (exit.code ?? exit.signal) : "none"} after ${exitMs} ms`,
    };
  },
};

export const attacks = [
  batchOfEmptyObjects,
  millionPings,
  endlessChunkLine,
  unknownUserStalls,
  overBodyBudget,
  computerStopsReading,
  hugeEmptyObjects,
  unsolicitedMessages,
  descriptorFlood,
  abandonedCalls,
  deadlines,
  stopWithCallInFlight,
];
