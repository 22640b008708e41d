// How a relay under attack serves everyone else: the worst latency of
// /healthz and of another account's tools/call, each sampled about every
// 100 ms, and the relay's resident memory. The probe runs in a worker thread,
// so that what the attack costs this process is not counted as the relay's
// slowness; it has its own account and its own fake computer.
import { performance } from "node:perf_hooks";
import { Worker, isMainThread, parentPort, workerData } from "node:worker_threads";

import { FakeComputer, memoryOf, openSession, request, rpc, sleep, within } from "./harness.mjs";

const MiB = 1024;

// Starts the probe on `relay` (registers its account); resolves once the
// first samples are in. `ceilingMiB`: a relay whose memory grows past it is
// killed (SIGKILL to its process group) so that it cannot take the machine.
export async function startProbe(relay, { everyMs = 100, ceilingMiB = 1536 } = {}) {
  const account = await relay.register();
  const worker = new Worker(new URL(import.meta.url), {
    workerData: {
      url: relay.url,
      wsUrl: relay.wsUrl,
      mcpUrl: relay.mcpUrl(account.username),
      token: account.token,
      pid: relay.pid,
      everyMs,
      ceilingKiB: ceilingMiB * MiB,
    },
  });
  // Each message type once: "ready", then "result" after stop.
  const arrived = { ready: deferred(), result: deferred() };
  worker.on("message", (message) => arrived[message.type]?.resolve(message));
  const ended = (error) => {
    for (const { reject } of Object.values(arrived)) reject(error);
  };
  worker.once("error", ended);
  worker.once("exit", (code) => ended(new Error(`the probe ended (${code})`)));
  try {
    await within(20000, "the probe's first samples", arrived.ready.promise);
  } catch (error) {
    await worker.terminate();
    throw error;
  }
  let result;
  return {
    // Ends the sampling; what is still waiting counts with its time so far.
    async stop() {
      if (!result) {
        worker.postMessage("stop");
        result = within(15000, "the probe's result", arrived.result.promise).finally(() =>
          worker.terminate(),
        );
      }
      return (await result).measured;
    },
  };
}

// A promise with its settling functions; settling twice changes nothing.
function deferred() {
  let resolve;
  let reject;
  const promise = new Promise((yes, no) => {
    resolve = yes;
    reject = no;
  });
  promise.catch(() => {});
  return { promise, resolve, reject };
}

if (!isMainThread && workerData?.mcpUrl) await probe(workerData);

async function probe({ url, wsUrl, mcpUrl, token, pid, everyMs, ceilingKiB }) {
  const computer = await FakeComputer.connect({ wsUrl }, token, { label: "bystander" });
  const session = await openSession(mcpUrl);
  let stopping = false;
  const memory = { beforeKiB: undefined, peakKiB: 0, overCeiling: false };
  const readMemory = () => {
    const now = memoryOf(pid);
    if (!now) return;
    memory.beforeKiB ??= now.rssKiB;
    memory.peakKiB = Math.max(memory.peakKiB, now.peakKiB || now.rssKiB);
    if (now.rssKiB > ceilingKiB && !memory.overCeiling) {
      memory.overCeiling = true;
      try {
        process.kill(-pid, "SIGKILL");
      } catch {
        // gone already
      }
    }
  };
  readMemory();
  const memoryTimer = setInterval(readMemory, 50);

  // One sample after the other: a sample that hangs holds up the next, and
  // its time so far is what stop() reports.
  const sampler = (what, once) => {
    const state = { what, worstMs: 0, samples: 0, failures: 0, lastFailure: "", pendingSince: 0 };
    state.done = (async () => {
      while (!stopping) {
        const start = performance.now();
        state.pendingSince = start;
        const failure = await once().then(
          (answer) => answer,
          (error) => error.message,
        );
        state.pendingSince = 0;
        const ms = performance.now() - start;
        if (stopping) break; // cut short by the stop, not a sample
        state.samples++;
        state.worstMs = Math.max(state.worstMs, ms);
        if (failure) {
          state.failures++;
          state.lastFailure = failure;
        }
        await sleep(Math.max(0, everyMs - ms));
      }
    })();
    return state;
  };
  const health = sampler("/healthz", async () => {
    const answer = await request(`${url}/healthz`, { timeoutMs: 120000 });
    return answer.status === 200 ? undefined : `HTTP ${answer.status}`;
  });
  let n = 0;
  const call = sampler("tools/call", async () => {
    const answer = await rpc(
      mcpUrl,
      "tools/call",
      { name: "echo", arguments: { n: ++n } },
      { session, timeoutMs: 120000 },
    );
    const text = answer.json?.result?.content?.[0]?.text;
    return text && JSON.parse(text).arguments.n === n
      ? undefined
      : `HTTP ${answer.status} ${answer.text.slice(0, 120)}`;
  });
  // The first of each, so that the "before" is a relay that serves.
  while (health.samples === 0 || call.samples === 0) await sleep(10);
  parentPort.postMessage({ type: "ready" });

  await new Promise((resolve) => parentPort.once("message", resolve));
  const stoppedAt = performance.now();
  stopping = true;
  clearInterval(memoryTimer);
  readMemory();
  const summary = ({ worstMs, pendingSince, samples, failures, lastFailure }) => {
    const pendingMs = pendingSince ? stoppedAt - pendingSince : 0;
    return {
      worstMs: Math.round(Math.max(worstMs, pendingMs)),
      stuck: pendingMs > worstMs, // the worst is one that had not ended
      samples,
      failures,
      lastFailure,
    };
  };
  parentPort.postMessage({
    type: "result",
    measured: {
      healthz: summary(health),
      call: summary(call),
      rssBeforeMiB: (memory.beforeKiB ?? 0) / MiB,
      rssPeakMiB: memory.peakKiB / MiB,
      overCeiling: memory.overCeiling,
      ceilingMiB: ceilingKiB / MiB,
    },
  });
  computer.ws.terminate();
  // Samples still waiting end with the thread.
  process.exit(0);
}
