// The relay under attack, driven from outside: each hostile client or
// computer of attacks.mjs against a relay of its own, while a probe keeps
// calling /healthz and another account's computer. Every case asserts that
// the others stayed served (each answer within 2 s: a frozen relay takes many
// seconds), that the relay's memory stayed within 150 MiB of where it began
// (a filling one grows by hundreds), and what the attack itself got.
import assert from "node:assert/strict";
import { isDeepStrictEqual } from "node:util";
import { describe, test } from "node:test";

import {
  abandonedCalls,
  batchOfEmptyObjects,
  computerStopsReading,
  deadlines,
  descriptorFlood,
  endlessChunkLine,
  hugeEmptyObjects,
  millionPings,
  overBodyBudget,
  runAttack,
  stopWithCallInFlight,
  unknownUserStalls,
  unsolicitedMessages,
} from "./attacks.mjs";
import { PORT, relayBinary } from "./harness.mjs";

const PARSE_ERROR = -32700;
const INVALID_REQUEST = -32600;
const OFFLINE = -32000;
const STOPPING = -32004;

// What a fact must be: a plain value is compared whole.
const below = (limit) => ({ ok: (x) => typeof x === "number" && x < limit, text: `< ${limit}` });
const between = (low, high) => ({
  ok: (x) => typeof x === "number" && x >= low && x <= high,
  text: `in [${low}, ${high}]`,
});
const atLeast = (least) => ({ ok: (x) => typeof x === "number" && x >= least, text: `≥ ${least}` });
const oneOf = (...values) => ({
  ok: (x) => values.some((v) => isDeepStrictEqual(x, v)),
  text: `one of ${values.map((v) => JSON.stringify(v)).join(", ")}`,
});
const matching = (pattern) => ({ ok: (x) => pattern.test(String(x)), text: String(pattern) });
const sameSet = (expected) => ({
  ok: (x) => isDeepStrictEqual([...new Set(x)].sort(), [...new Set(expected)].sort()),
  text: `the set ${JSON.stringify(expected)}`,
});

const served = (result) => [
  ["worst /healthz ms", result.healthz.worstMs, below(2000)],
  ["failed /healthz", result.healthz.failures, 0],
  ["worst call of another account ms", result.call.worstMs, below(2000)],
  ["failed calls of another account", result.call.failures, 0],
  ["VmRSS growth MiB", Math.round(result.rssPeakMiB - result.rssBeforeMiB), below(150)],
  ["killed over the memory ceiling", result.overCeiling, false],
];

// Every expectation that failed, in one message, with the attack's own summary.
function verify(result, expectations) {
  const failed = [];
  for (const [what, actual, expected] of expectations) {
    const check =
      expected && typeof expected.ok === "function"
        ? expected
        : { ok: (x) => isDeepStrictEqual(x, expected), text: JSON.stringify(expected) };
    if (!check.ok(actual))
      failed.push(`${what}: ${JSON.stringify(actual)}, expected ${check.text}`);
  }
  if (failed.length === 0) return;
  const lacks = result.missingOptions.length
    ? `\n(this relay lacks ${result.missingOptions.join(", ")})`
    : "";
  const healthzFailure = result.healthz.lastFailure && `\n/healthz: ${result.healthz.lastFailure}`;
  const callFailure = result.call.lastFailure && `\nother call: ${result.call.lastFailure}`;
  assert.fail(
    `${result.name}: ${result.outcome.summary}\n${failed.join("\n")}` +
      `${healthzFailure || ""}${callFailure || ""}${lacks}`,
  );
}

// Answered with an error at once, whatever the parse would have cost.
const refusedAtOnce = (codes, message) => (o) => [
  ["HTTP status", o.status, 400],
  ["JSON-RPC error", o.code, oneOf(...codes)],
  ...(message ? [["error message", o.message, message]] : []),
  ["answered after ms", o.ms, below(5000)],
];

const cases = [
  [batchOfEmptyObjects, refusedAtOnce([PARSE_ERROR], matching(/more than 100000 values/))],
  [millionPings, refusedAtOnce([PARSE_ERROR, INVALID_REQUEST])],
  [hugeEmptyObjects, refusedAtOnce([PARSE_ERROR], matching(/more than 100000 values/))],
  [
    endlessChunkLine,
    (o) => [
      ["closed", o.closed, true],
      // What the kernel's buffers take before the close is seen, not what the relay kept.
      ["MiB sent before the close", o.sentMiB, below(64)],
    ],
  ],
  [
    unknownUserStalls,
    (o) =>
      o.answers.flatMap((a, i) => [
        [`#${i + 1} status`, a.status, 404],
        [`#${i + 1} answered before its body, ms`, a.ms, below(2000)],
        [`#${i + 1} closed`, a.closed, true],
      ]),
  ],
  [
    overBodyBudget,
    (o) => [
      ["the second's status", o.second.status, 503],
      ["the second's Retry-After", o.second.retryAfter, matching(/^\d+$/)],
      ["the second closed", o.second.closed, true],
      ["the first's status", o.first.status, 200],
      ["the first's answer", o.first.text, "first"],
    ],
  ],
  [
    computerStopsReading,
    (o) => [
      ["the link closed", o.linkClosed, true],
      ["calls failed as offline", o.errors[OFFLINE], atLeast(1)],
      ["other failures", Object.keys(o.errors).filter((code) => Number(code) !== OFFLINE), []],
    ],
  ],
  [
    unsolicitedMessages,
    (o) => [
      ["read", o.read, true],
      ["the link stays", o.linkOpen, true],
      ["the next call answered", o.served, true],
    ],
  ],
  [
    descriptorFlood,
    (o) => [
      ["connections made", o.opened, 1100],
      // Over the per-address cap of 64 a connection is closed unread.
      ["closed at once", o.closedAtOnce, atLeast(o.opened - 96)],
      ["the computer reconnected and was called", o.reconnect.ok, true],
      ["open past the header time-out", o.stillOpen, 0],
      // One line per refused connection would be a thousand.
      [`log lines (${JSON.stringify(o.logSample)})`, o.logLines, below(16)],
    ],
  ],
  [
    abandonedCalls,
    (o) => [
      ["calls sent to the computer", o.sent.length, atLeast(1)],
      ["cancelled", o.cancelled, sameSet(o.sent)],
      ["the ninth's status", o.ninth.status, 200],
      ["the ninth reached the computer", o.ninth.reachedComputer, true],
      ["the ninth's answer", o.ninth.text, "ninth"],
    ],
  ],
  [
    deadlines,
    (o) => [
      ["request before the idle", o.upload.first, 200],
      ["slow upload after 5 s idle", o.upload.second, 200],
      ["slow upload's answer", o.upload.text, "uploaded"],
      ["slow header cut after ms", o.header.cutAfterMs, between(1500, 4500)],
      ["slow header's answer", o.header.status, oneOf(undefined, 408)],
      ["idle connection closed after ms", o.idle.closedAfterMs, between(7000, 11000)],
    ],
  ],
  [
    stopWithCallInFlight,
    (o) => [
      ["the call's HTTP status", o.status, 200],
      ["the call's JSON-RPC error", o.code, STOPPING],
      ["the call's error message", o.message, matching(/stopping/i)],
      ["the computer's close code", o.closeCode, 1001],
      ["a new connection", o.newConnection, "ECONNREFUSED"],
      ["idle keep-alive connection closed after ms", o.idleClosedMs, below(1000)],
      ["exit", o.exit, { code: 0, signal: null }],
      ["exit after ms", o.exitMs, below(o.drainMs + 2000)],
    ],
  ],
];

describe("the relay under attack", () => {
  for (const [attack, expectations] of cases) {
    test(attack.name, async (t) => {
      const result = await runAttack(attack, { binary: relayBinary(), port: PORT, capMs: 20000 });
      t.diagnostic(
        `healthz ${result.healthz.worstMs} ms, other call ${result.call.worstMs} ms, ` +
          `VmRSS ${result.rssBeforeMiB.toFixed(0)} → ${result.rssPeakMiB.toFixed(0)} MiB; ` +
          result.outcome.summary,
      );
      if (result.outcome.failed) assert.fail(`${attack.name}: ${result.outcome.summary}`);
      verify(result, [...served(result), ...expectations(result.outcome)]);
    });
  }
});
