// Calls per second of read_file of a 1 KiB file: through the relay to the
// application (HTTP → relay → WebSocket → application), and the same SDK
// client calling the reference filesystem MCP server over stdio on the same
// file. Prints a markdown table. Run through run.sh.
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StdioClientTransport } from "@modelcontextprotocol/sdk/client/stdio.js";
import { StreamableHTTPClientTransport } from "@modelcontextprotocol/sdk/client/streamableHttp.js";
import { spawnSync } from "node:child_process";
import { readFileSync, writeFileSync } from "node:fs";
import { createRequire } from "node:module";
import path from "node:path";
import { performance } from "node:perf_hooks";

import {
  Relay,
  postJson,
  startApp,
  startXvfb,
  tempDir,
  until,
  within,
} from "../../tests/relay-e2e/processes.mjs";

const env = (name, fallback) => process.env[name] ?? fallback;
const port = Number(env("CORVANE_RELAY_BENCH_PORT", 29395));
const seconds = Number(env("CORVANE_BENCH_SECONDS", 10));
const warmupSeconds = Number(env("CORVANE_BENCH_WARMUP_SECONDS", 2));
const clientCounts = env("CORVANE_BENCH_CLIENTS", "1,20").split(",").map(Number);
const relayBinary = env("CORVANE_RELAY");
const appBinary = env("CORVANE_APP_RELAY_BENCH");
if (!relayBinary || !appBinary)
  throw new Error("CORVANE_RELAY and CORVANE_APP_RELAY_BENCH must be set: use run.sh");

// 1 KiB of text, the same bytes for both paths.
const dir = tempDir("relay-bench-files");
const file = path.join(dir, "one-kib.txt");
const line = "The quick brown fox jumps over the lazy dog, 0123456789 ABCDEFGHIJ.\n";
const text = line.repeat(Math.ceil(1024 / line.length)).slice(0, 1023) + "\n";
writeFileSync(file, text);

// Processor time of a process in ms (user + system, all its threads), from /proc.
const ticksPerSecond =
  Number(spawnSync("getconf", ["CLK_TCK"], { encoding: "utf8" }).stdout) || 100;
function cpuMs(pid) {
  const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
  const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
  return ((Number(fields[11]) + Number(fields[12])) * 1000) / ticksPerSecond;
}
const ownCpuMs = () => {
  const { user, system } = process.cpuUsage();
  return (user + system) / 1000;
};

// Each caller calls in a loop, one call after the other, until the deadline:
// `call(i)` is caller i's call. Warm-up first, then the timed run, during
// which the processor time of this process and of `pids` is taken.
async function measure(callers, call, pids) {
  const loop = async (i, until, latencies) => {
    while (performance.now() < until) {
      const start = performance.now();
      const result = await call(i);
      if (result.isError || result.content?.[0]?.text !== text) {
        throw new Error(`caller ${i}: unexpected answer ${JSON.stringify(result).slice(0, 200)}`);
      }
      latencies?.push(performance.now() - start);
    }
  };
  const warmupEnd = performance.now() + warmupSeconds * 1000;
  await Promise.all(Array.from({ length: callers }, (_, i) => loop(i, warmupEnd)));

  const latencies = [];
  const cpuBefore = [ownCpuMs(), ...pids.map(cpuMs)];
  const start = performance.now();
  const end = start + seconds * 1000;
  await Promise.all(Array.from({ length: callers }, (_, i) => loop(i, end, latencies)));
  const elapsed = (performance.now() - start) / 1000;
  const cpuAfter = [ownCpuMs(), ...pids.map(cpuMs)];
  const cpuPerCall = cpuAfter.map((after, i) => (after - cpuBefore[i]) / latencies.length);
  latencies.sort((a, b) => a - b);
  const rank = (p) =>
    latencies[Math.min(latencies.length - 1, Math.ceil((p / 100) * latencies.length) - 1)];
  return {
    calls: latencies.length,
    perSecond: latencies.length / elapsed,
    p50: rank(50),
    p99: rank(99),
    cpuPerCall,
  };
}

const newClient = () => new Client({ name: "relay-bench", version: "1.0.0" });
const rows = [];
const cleanup = [];

try {
  // The application on a private display, registered with a private relay.
  const xvfb = await startXvfb("1280x800x24");
  cleanup.push(() => xvfb.stop());
  const relay = await Relay.start({ port, binary: relayBinary });
  cleanup.push(() => relay.stop());
  const account = await relay.register("relay-bench");
  const app = startApp({ binary: appBinary, account, display: xvfb.display });
  cleanup.push(() => app.stop());
  await until(
    60000,
    "the application answering through the relay",
    async () => {
      const answer = await postJson(
        relay.mcpUrl(account.username),
        {
          jsonrpc: "2.0",
          id: 1,
          method: "initialize",
          params: {
            protocolVersion: "2025-06-18",
            capabilities: {},
            clientInfo: { name: "relay-bench", version: "1" },
          },
        },
        { accept: "application/json, text/event-stream" },
      );
      return answer.json?.result ? true : undefined;
    },
    200,
  );

  // The reference server, one process on one stdio connection.
  const require = createRequire(import.meta.url);
  const serverScript = require.resolve("@modelcontextprotocol/server-filesystem/dist/index.js");
  const stdio = newClient();
  const stdioTransport = new StdioClientTransport({
    command: process.execPath,
    args: [serverScript, dir],
    stderr: "ignore",
  });
  await within(30000, "filesystem server", stdio.connect(stdioTransport));
  cleanup.push(() => stdio.close());

  for (const callers of clientCounts) {
    // Through the relay: each caller is a client of its own, with its own session.
    const sessions = await Promise.all(
      Array.from({ length: callers }, async () => {
        const client = newClient();
        await within(
          30000,
          "relay client",
          client.connect(
            new StreamableHTTPClientTransport(new URL(relay.mcpUrl(account.username))),
          ),
        );
        return client;
      }),
    );
    const viaRelay = await measure(
      callers,
      (i) => sessions[i].callTool({ name: "read_file", arguments: { path: file } }),
      [relay.child.pid, app.pid],
    );
    rows.push(["relay + application (read_file)", callers, viaRelay]);
    await Promise.all(sessions.map((client) => client.close()));

    // Over stdio: the callers share the server's one connection.
    const overStdio = await measure(
      callers,
      () => stdio.callTool({ name: "read_text_file", arguments: { path: file } }),
      [stdioTransport.pid],
    );
    rows.push(["filesystem server over stdio (read_text_file)", callers, overStdio]);
  }
} finally {
  for (const step of cleanup.reverse()) await step().catch(() => {});
}

const ms = (value) => value.toFixed(2);
console.log(
  `\nread of a ${text.length}-byte file; ${warmupSeconds} s warm-up, then ${seconds} s per row\n`,
);
console.log(
  "| path | clients | calls | calls/s | p50 ms | p99 ms | CPU ms per call: client / relay / server |",
);
console.log("|---|---|---|---|---|---|---|");
for (const [name, callers, r] of rows) {
  // Over stdio there is no relay: client / server.
  const cpu = r.cpuPerCall.length === 3 ? r.cpuPerCall : [r.cpuPerCall[0], NaN, r.cpuPerCall[1]];
  const cpuText = cpu.map((v) => (Number.isNaN(v) ? "–" : v.toFixed(3))).join(" / ");
  console.log(
    `| ${name} | ${callers} | ${r.calls} | ${r.perSecond.toFixed(0)} | ${ms(r.p50)} | ${ms(r.p99)} | ${cpuText} |`,
  );
}
