// The relay as a cluster: what the extra hop over NATS costs, and what callers
// get when an instance dies.
//   1. Two instances on one broker and database; the application links to the
//      first (the holder). The keep-alive client reads a 1 KiB file through
//      the holder and through the other instance, which forwards each call
//      over NATS: calls/s, latency and processor time per call of every
//      process tree.
//   2. Three instances behind HAProxy, the application linked through it;
//      callers spread over the instances call in a loop, and the holder is
//      killed with SIGKILL partway: every call must end answered or with the
//      offline error (or with the connection, for calls on the killed one).
// Run through run-cluster.sh.
import { once } from "node:events";
import { readFileSync, writeFileSync } from "node:fs";
import net from "node:net";
import os from "node:os";
import path from "node:path";
import { performance } from "node:perf_hooks";
import { setTimeout as sleep } from "node:timers/promises";

import {
  Haproxy,
  NatsServer,
  clusterKey,
  holds,
  listening,
  startInstance,
} from "../../tests/relay-e2e/cluster.mjs";
import { PrivatePostgres } from "../../tests/relay-e2e/postgres.mjs";
import { startApp, tempDir, until, within } from "../../tests/relay-e2e/processes.mjs";
import { KeepAliveCaller, discoverModern } from "./keepalive-client.mjs";
import { awaitTrayIcon, hiddenInTray, measure, startTrayDisplay } from "./measure.mjs";

const env = (name, fallback) => process.env[name] ?? fallback;
// The benchmark's application is built to reach this port.
const appPort = Number(env("CORVANE_RELAY_BENCH_PORT", 29395));
const seconds = Number(env("CORVANE_BENCH_SECONDS", 10));
const warmupSeconds = Number(env("CORVANE_BENCH_WARMUP_SECONDS", 2));
const clientCounts = env("CORVANE_BENCH_CLIENTS", "1,20").split(",").map(Number);
const eras = env("CORVANE_BENCH_ERAS", "legacy,modern").split(",");
const killRunSeconds = Number(env("CORVANE_BENCH_KILL_RUN_SECONDS", 10));
const killAfterSeconds = Number(env("CORVANE_BENCH_KILL_AFTER_SECONDS", 3));
const killCallers = Number(env("CORVANE_BENCH_KILL_CALLERS", 20));
// A call still open after this long counts as hung.
const hangMs = Number(env("CORVANE_BENCH_HANG_MS", 20000));
const parts = env("CORVANE_BENCH_PARTS", "hop,kill").split(",");
// More options for every instance, split at spaces ("--call-timeout 30").
const relayArgs = env("CORVANE_BENCH_RELAY_ARGS", "").split(" ").filter(Boolean);
const relayBinary = env("CORVANE_RELAY");
const appBinary = env("CORVANE_APP_RELAY_BENCH");
if (!relayBinary || !appBinary)
  throw new Error("CORVANE_RELAY and CORVANE_APP_RELAY_BENCH must be set: use run-cluster.sh");
process.env.CORVANE_RELAY = relayBinary; // startInstance's relays run this binary
const OFFLINE = -32000;

const dir = tempDir("relay-cluster-bench-files");
const file = path.join(dir, "one-kib.txt");
const line = "The quick brown fox jumps over the lazy dog, 0123456789 ABCDEFGHIJ.\n";
const text = line.repeat(Math.ceil(1024 / line.length)).slice(0, 1023) + "\n";
writeFileSync(file, text);

const loadNow = () => readFileSync("/proc/loadavg", "utf8").split(" ").slice(0, 3).join(" ");
const fixed = (value, digits = 3) => (value === undefined ? "–" : value.toFixed(digits));
const goal = (met) => (met ? "met" : "not met");

// Ephemeral ports (above 32767 here), away from the fixed ports of other tests.
async function freePort() {
  const probe = net.createServer().listen(0, "127.0.0.1");
  await once(probe, "listening");
  const { port } = probe.address();
  probe.close();
  await once(probe, "close");
  return port;
}
// Another engineer's benchmark may hold the application's port for a while.
async function whenPortFree(port, start) {
  for (let attempt = 1; ; attempt++) {
    if (!(await listening(port))) {
      try {
        return await start();
      } catch (error) {
        if (attempt >= 60) throw error;
      }
    }
    if (attempt >= 60) throw new Error(`port ${port} still busy after ${attempt} tries`);
    console.error(`port ${port} busy, waiting`);
    await sleep(5000);
  }
}

// The account's number, from the log of the instance that registered it.
function accountIdIn(relay) {
  const id = Number(/registered account (\d+) from/.exec(relay.stderr)?.[1]);
  if (!(id > 0)) throw new Error("no account number in the log");
  return id;
}
const openCaller = (url, era = "legacy") =>
  KeepAliveCaller.open(url, { era, tool: "read_file", args: { path: file }, expected: text });

// Until a read through each of `relays` comes back right.
async function answeringThrough(relays, username) {
  await until(
    60000,
    "the application answering through every instance",
    async () => {
      for (const relay of relays) {
        const caller = await openCaller(relay.mcpUrl(username));
        try {
          await caller.call({ timeoutMs: 10000 });
        } finally {
          await caller.close();
        }
      }
      return true;
    },
    200,
  );
}

const cleanup = [];
const loadAtStart = loadNow();
const out = [];
const say = (lineText = "") => {
  out.push(lineText);
  console.log(lineText);
};
let otherErrors = 0;

try {
  const postgres = PrivatePostgres.start();
  cleanup.push(async () => postgres.stop());
  const nats = await NatsServer.start({ port: await freePort(), maxPayload: 64 << 20 });
  cleanup.push(() => nats.stop());
  const key = clusterKey();
  const publicUrl = `http://localhost:${appPort}`;
  const xvfb = await startTrayDisplay(cleanup);
  const instance = (port, name) =>
    startInstance({
      port,
      name,
      broker: nats.url,
      key,
      database: postgres.uri,
      publicUrl,
      args: relayArgs,
    });
  const stopLater = (child) => {
    cleanup.push(() => child.stop());
    return child;
  };

  say(
    `read_file of a ${text.length}-byte file by the keep-alive client; ` +
      `${os.availableParallelism()} processors visible; load average ${loadAtStart} at the start; ` +
      `node ${process.version}`,
  );

  if (parts.includes("hop")) {
    // The holder on the application's port, the other on a free one.
    const holder = stopLater(await whenPortFree(appPort, () => instance(appPort, "holder")));
    const other = stopLater(await instance(await freePort(), "other"));
    const account = await holder.register("cluster-bench");
    const accountId = accountIdIn(holder);
    const app = stopLater(startApp({ binary: appBinary, account, display: xvfb.display }));
    await answeringThrough([holder, other], account.username);
    if (!holds(holder, accountId) || holds(other, accountId)) {
      throw new Error("the application's link is not on the holder instance alone");
    }
    const icon = await awaitTrayIcon(xvfb.display, app);
    const trees = { holder: holder.pid, other: other.pid, nats: nats.child.pid, app: app.pid };

    const rows = [];
    const notes = [];
    for (const era of eras) {
      if (era === "modern") {
        const found = await discoverModern(holder.mcpUrl(account.username));
        if (!found.ok) {
          notes.push(`modern era left out: the relay does not speak it (${found.reason})`);
          continue;
        }
      }
      for (const callers of clientCounts) {
        for (const [where, relay] of [
          ["holder", holder],
          ["other (via NATS)", other],
        ]) {
          // Each caller has its own connection (and, in the legacy era, session).
          const opened = await within(
            30000,
            `${where} callers`,
            Promise.all(
              Array.from({ length: callers }, () => openCaller(relay.mcpUrl(account.username), era)),
            ),
          );
          const result = await measure(callers, (i) => opened[i].call(), trees, {
            seconds,
            warmupSeconds,
          });
          rows.push({ where, era, callers, result });
          await Promise.all(opened.map((caller) => caller.close()));
        }
      }
    }
    hiddenInTray(xvfb.display, app);

    say(
      `\n## The extra hop: through the holder and through another instance\n\n` +
        `Two instances on one nats-server and one PostgreSQL; the application linked to the ` +
        `holder directly. ${warmupSeconds} s warm-up, then ${seconds} s per row. The application's ` +
        `window stayed hidden behind trayer (tray icon ${icon.width} × ${icon.height}, nothing ` +
        `else viewable) before and after the rows.\n`,
    );
    say(
      "| instance called | era | clients | calls | calls/s | p50 ms | p99 ms | " +
        "CPU ms per call: client / holder / other / nats-server / app |",
    );
    say("|---|---|---|---|---|---|---|---|");
    for (const { where, era, callers, result: r } of rows) {
      const cpu = [r.cpu.client, r.cpu.holder, r.cpu.other, r.cpu.nats, r.cpu.app]
        .map((v) => fixed(v))
        .join(" / ");
      say(
        `| ${where} | ${era} | ${callers} | ${r.calls} | ${r.perSecond.toFixed(0)} | ` +
          `${fixed(r.p50, 2)} | ${fixed(r.p99, 2)} | ${cpu} |`,
      );
    }
    for (const note of notes) say(`\nNote: ${note}`);
    say("");
    for (const era of eras) {
      for (const callers of clientCounts) {
        const pick = (where) =>
          rows.find((r) => r.era === era && r.callers === callers && r.where.startsWith(where))
            ?.result;
        const [at, via] = [pick("holder"), pick("other")];
        if (!at || !via) continue;
        const p50 = via.p50 - at.p50;
        const p99 = via.p99 - at.p99;
        say(
          `${era}, ${callers} client(s): the extra hop adds ${fixed(p50, 2)} ms at p50, ` +
            `${fixed(p99, 2)} ms at p99 (other − holder); goal "the extra hop adds under 0.5 ms ` +
            `at p50": ${goal(p50 < 0.5)}`,
        );
      }
    }
    // The application's port is needed by the balancer next.
    await app.stop();
    await other.stop();
    await holder.stop();
  }

  if (parts.includes("kill")) {
    const ports = [await freePort(), await freePort(), await freePort()];
    const instances = [];
    for (let i = 0; i < ports.length; i++) {
      instances.push(stopLater(await instance(ports[i], `relay-${i + 1}`)));
    }
    const proxy = await whenPortFree(appPort, async () => {
      const started = await Haproxy.start({ port: appPort, backends: ports });
      if (!started.child.running) throw new Error("haproxy ended at start");
      return started;
    });
    cleanup.push(() => proxy.stop());
    const account = await instances[0].register("cluster-kill-bench");
    const accountId = accountIdIn(instances[0]);
    const app = stopLater(startApp({ binary: appBinary, account, display: xvfb.display }));
    await answeringThrough(instances, account.username);
    await awaitTrayIcon(xvfb.display, app);
    const victim = await until(20000, "the instance holding the link", () => {
      const found = instances.findIndex((relay) => holds(relay, accountId));
      return found >= 0 ? found : undefined;
    });
    const victimName = `relay-${victim + 1}`;

    // Caller i starts on instance i mod 3, and moves on when its instance dies.
    const urls = instances.map((relay) => relay.mcpUrl(account.username));
    const counts = { answered: 0, offline: 0, lost: 0, other: 0 };
    const otherSamples = [];
    const callsOn = instances.map(() => 0);
    let killedAt;
    let killedAtWall;
    let firstAnsweredAfterKill;
    let lastOfflineAt;
    let firstOfflineAt;
    let longestMs = 0;
    let moved = 0;
    const connectionError = (error) =>
      ["ECONNRESET", "ECONNREFUSED", "EPIPE"].includes(error.code) ||
      error.message === "socket hang up";
    const start = performance.now();
    const end = start + killRunSeconds * 1000;
    const loop = async (i) => {
      let on = i % instances.length;
      let caller = await openCaller(urls[on]);
      while (performance.now() < end) {
        const began = performance.now();
        let outcome;
        let failure;
        try {
          await caller.call({ timeoutMs: hangMs });
          outcome = "answered";
        } catch (error) {
          failure = error;
          if (error.status === 200 && error.reply?.error?.code === OFFLINE) outcome = "offline";
          else if (killedAt !== undefined && on === victim && connectionError(error)) outcome = "lost";
          else outcome = "other";
        }
        const ended = performance.now();
        longestMs = Math.max(longestMs, ended - began);
        counts[outcome]++;
        callsOn[on]++;
        if (outcome === "answered" && killedAt !== undefined && began >= killedAt) {
          firstAnsweredAfterKill ??= ended;
        }
        if (outcome === "offline") {
          firstOfflineAt ??= ended;
          lastOfflineAt = ended;
        }
        if (outcome === "other" && otherSamples.length < 5) {
          const when = (t) => ((t - start) / 1000).toFixed(3);
          otherSamples.push(
            `caller ${i} on relay-${on + 1}, call made at ${when(began)} s, ended at ${when(ended)} s ` +
              `(kill at ${killedAt === undefined ? "–" : when(killedAt)} s): ${failure.message}`,
          );
        }
        if (outcome === "lost") {
          // Its instance is gone: on to the next one that lives.
          await caller.close();
          on = (on + 1) % instances.length;
          if (on === victim) on = (on + 1) % instances.length;
          caller = await openCaller(urls[on]);
          moved++;
        }
      }
      await caller.close();
    };
    const killer = sleep(killAfterSeconds * 1000).then(async () => {
      killedAt = performance.now();
      killedAtWall = new Date().toISOString();
      await instances[victim].kill();
    });
    await within(
      (killRunSeconds + 3) * 1000 + hangMs,
      "the kill run's callers",
      Promise.all([killer, ...Array.from({ length: killCallers }, (_, i) => loop(i))]),
    );
    const relinked = instances.findIndex((relay) => holds(relay, accountId));
    // The instances' logs, for a look at what happened around the kill.
    const logDir = process.env.CORVANE_BENCH_LOG_DIR;
    if (logDir) {
      instances.forEach((relay, i) => writeFileSync(path.join(logDir, `relay-${i + 1}.log`), relay.stderr));
    }
    hiddenInTray(xvfb.display, app);
    otherErrors = counts.other;

    const since = (t) => (t === undefined ? "–" : `${((t - killedAt) / 1000).toFixed(2)} s`);
    const total = counts.answered + counts.offline + counts.lost + counts.other;
    say(
      `\n## An instance killed under load\n\n` +
        `Three instances behind HAProxy (on ${appPort}; health checks every 300 ms, out after ` +
        `two failures) on one nats-server and one PostgreSQL; the application linked through ` +
        `HAProxy to ${victimName}, the holder. ${killCallers} callers (keep-alive, legacy era, a ` +
        `session each), caller i on instance i mod 3, each calling read_file in a loop for ` +
        `${killRunSeconds} s; after ${killAfterSeconds} s ${victimName} (the holder) got ` +
        `SIGKILL, and its callers moved to the next live instance. A call open over ` +
        `${hangMs / 1000} s would count as hung (other).\n`,
    );
    say("| calls | answered | offline errors (-32000) | lost with the instance | other errors | longest call ms |");
    say("|---|---|---|---|---|---|");
    say(
      `| ${total} | ${counts.answered} | ${counts.offline} | ${counts.lost} | ${counts.other} | ` +
        `${longestMs.toFixed(0)} |`,
    );
    say("");
    say(`Calls by the instance they were made on: ${instances.map((_, i) => `relay-${i + 1} ${callsOn[i]}`).join(", ")}; ${moved} caller(s) moved off ${victimName}.`);
    say(
      `After the kill: offline errors from ${since(firstOfflineAt)} to ${since(lastOfflineAt)}; ` +
        `the first call made after the kill and answered came back ${since(firstAnsweredAfterKill)} ` +
        `after it; the application's link was then on ${relinked >= 0 ? `relay-${relinked + 1}` : "no instance"}.`,
    );
    say(`The kill at ${killedAtWall}.`);
    for (const sample of otherSamples) say(`Other error: ${sample}`);
    say(`Goal "loses no call" (no call hung or got a wrong or other answer): ${goal(counts.other === 0)}`);
  }
} finally {
  for (const step of cleanup.reverse()) await step().catch(() => {});
}
console.log(`\nload average ${loadNow()} at the end`);
if (otherErrors > 0) {
  console.error(`${otherErrors} call(s) got neither the file nor the offline error: see above`);
  process.exit(1);
}
