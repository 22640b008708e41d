// The recent-activity list: entries from "tool-called" events, newest first,
// at most 20, set as plain text, with relative times refreshed every 30 s.

import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { REGISTERED, T0, TEST_TIMEOUT_MS, stamp, suiteFixtures } from "./harness.mjs";

const fx = suiteFixtures(before, after);

async function openMain() {
  const app = await fx.open({ config: REGISTERED });
  await app.ready();
  return app;
}

const call = (n, extra = {}) => ({ ok: true, summary: `read /tmp/file-${n}`, tool: "read_file", ts: stamp(T0), ...extra });

// The drawn entries, top to bottom.
const entries = (app) => app.page.locator("#activity-log .activity-entry").evaluateAll((rows) => rows.map((row) => ({
  tool: row.querySelector(".activity-tool").textContent,
  summary: row.querySelector(".activity-summary").textContent,
  time: row.querySelector(".activity-time").textContent,
  dimmed: Number(getComputedStyle(row).opacity) < 1,
})));

const times = async (app) => (await entries(app)).map((e) => e.time);

describe("recent activity", { timeout: TEST_TIMEOUT_MS }, () => {
  test("starts with only the notice, which goes when the first entry comes", async () => {
    const app = await openMain();
    try {
      const notice = app.page.locator("#activity-empty");
      assert.equal(await notice.textContent(), "No activity yet this session.");
      assert.ok(await notice.isVisible());
      assert.deepEqual(await entries(app), []);

      await app.emit("tool-called", call(1));
      assert.ok(!(await notice.isVisible()));
      assert.equal(await app.page.locator("#activity-log #activity-empty").count(), 1, "the notice stays in place");
      assert.deepEqual(await entries(app), [{ tool: "read_file", summary: "read /tmp/file-1", time: "now", dimmed: false }]);
    } finally {
      await app.close();
    }
  });

  test("failed calls and missing summaries", async () => {
    const app = await openMain();
    try {
      const events = [
        { tool: "shell_exec", summary: "$ ls -la ~", ok: true, ts: stamp(T0) },
        { tool: "write_file", summary: "wrote /etc/passwd", ok: false, error: "Tool write_file is not enabled", ts: stamp(T0) },
        { tool: "screenshot", ts: stamp(T0) },
        { tool: "", summary: "", ok: false, ts: stamp(T0) },
      ];
      for (const e of events) await app.emit("tool-called", e);
      assert.deepEqual(await entries(app), [
        { tool: "", summary: "", time: "now", dimmed: true },
        { tool: "screenshot", summary: "", time: "now", dimmed: true },
        { tool: "write_file", summary: "wrote /etc/passwd", time: "now", dimmed: true },
        { tool: "shell_exec", summary: "$ ls -la ~", time: "now", dimmed: false },
      ]);
    } finally {
      await app.close();
    }
  });

  test("21 events: the 20 newest are listed, newest first", async () => {
    const app = await openMain();
    try {
      for (let n = 1; n <= 21; n++) await app.emit("tool-called", call(n));
      const listed = (await entries(app)).map((e) => e.summary);
      assert.equal(listed.length, 20);
      assert.deepEqual(listed, Array.from({ length: 20 }, (_, i) => `read /tmp/file-${21 - i}`));

      await app.emit("tool-called", call(22));
      const next = (await entries(app)).map((e) => e.summary);
      assert.equal(next.length, 20);
      assert.equal(next[0], "read /tmp/file-22");
      assert.equal(next[19], "read /tmp/file-3");
    } finally {
      await app.close();
    }
  });

  test("markup in a tool name or a summary is shown as it is", async () => {
    const app = await openMain();
    try {
      const tool = "<b>bold</b>";
      const summary = `$ echo "<img src=x onerror=\\"window.__pwned=1\\">" && <script>window.__pwned=2</script> &amp;`;
      await app.emit("tool-called", { tool, summary, ok: true, ts: stamp(T0) });
      const [entry] = await entries(app);
      assert.equal(entry.tool, tool);
      assert.equal(entry.summary, summary);
      assert.equal(await app.page.locator("#activity-log img, #activity-log b, #activity-log script").count(), 0);
      await app.advance(100);
      assert.equal(await app.page.evaluate(() => window.__pwned), undefined);
      const shown = await app.page.locator("#activity-log .activity-entry").innerText();
      assert.ok(shown.includes(tool) && shown.includes("<img src=x"), "the characters are on screen");
    } finally {
      await app.close();
    }
  });

  test("a long summary is cut with an ellipsis on the entry's one line; tool and time stay whole", async () => {
    const app = await openMain();
    try {
      await app.emit("tool-called", call(1, { tool: "desktop_control", summary: "word ".repeat(100) }));
      await app.emit("tool-called", call(2, { tool: "desktop_control", summary: "short" }));
      const [long, short] = await app.page.locator("#activity-log .activity-entry").evaluateAll((rows) => rows.reverse().map((row) => {
        const [tool, summary, time] = [".activity-tool", ".activity-summary", ".activity-time"].map((s) => row.querySelector(s));
        const whole = (el) => el.scrollWidth <= el.clientWidth;
        const rowBox = row.getBoundingClientRect();
        const timeBox = time.getBoundingClientRect();
        return {
          height: rowBox.height,
          summaryCut: [getComputedStyle(summary).textOverflow, summary.scrollWidth > summary.clientWidth],
          whole: [whole(tool), whole(time)],
          timeInside: timeBox.right <= rowBox.right && timeBox.width > 0,
        };
      }));
      assert.equal(long.height, short.height, "one line, as a short entry");
      assert.deepEqual(long.summaryCut, ["ellipsis", true]);
      assert.deepEqual(long.whole, [true, true]);
      assert.ok(long.timeInside);
      assert.deepEqual(short.summaryCut, ["ellipsis", false]);
    } finally {
      await app.close();
    }
  });
});

describe("relative times", { timeout: TEST_TIMEOUT_MS }, () => {
  const cases = [
    { age: 0, shown: "now" },
    { age: 4, shown: "now" },
    { age: 4.999, shown: "now" },
    { age: 5, shown: "5s" },
    { age: 59, shown: "59s" },
    { age: 59.999, shown: "59s" },
    { age: 60, shown: "1m" },
    { age: 3599, shown: "59m" },
    { age: 3600, shown: "1h" },
    { age: 86400 * 3, shown: "72h" },
    { age: -10, shown: "now" },
  ];

  test(`from the time stamp to now: ${cases.map((c) => `${c.age}s → ${c.shown}`).join(", ")}`, async () => {
    const app = await openMain();
    try {
      for (const c of cases) await app.emit("tool-called", call(c.age, { ts: stamp(T0 - c.age * 1000) }));
      assert.deepEqual((await times(app)).reverse(), cases.map((c) => c.shown));
    } finally {
      await app.close();
    }
  });

  test("time stamps with no fraction, milliseconds and nanoseconds are read alike", async () => {
    const app = await openMain();
    try {
      for (const ts of ["2025-03-14T09:25:53+00:00", "2025-03-14T09:25:53.000+00:00", "2025-03-14T09:25:53.000000001+00:00"]) {
        await app.emit("tool-called", call(0, { ts }));
      }
      assert.deepEqual(await times(app), ["1m", "1m", "1m"]);
    } finally {
      await app.close();
    }
  });

  test("are computed again every 30 s from the page's load", async () => {
    const app = await openMain();
    try {
      await app.emit("tool-called", call(1, { ts: stamp(T0) }));
      await app.emit("tool-called", call(2, { ts: stamp(T0 - 3590_000) }));
      assert.deepEqual(await times(app), ["59m", "now"]);

      await app.advance(29_999);
      assert.deepEqual(await times(app), ["59m", "now"], "not refreshed before 30 s");
      await app.advance(1);
      assert.deepEqual(await times(app), ["1h", "30s"]);
      await app.advance(29_999);
      assert.deepEqual(await times(app), ["1h", "30s"]);
      await app.advance(1);
      assert.deepEqual(await times(app), ["1h", "1m"]);
    } finally {
      await app.close();
    }
  });

  test("a new entry redraws every time from now", async () => {
    const app = await openMain();
    try {
      await app.emit("tool-called", call(1, { ts: stamp(T0) }));
      await app.advance(20_000);
      assert.deepEqual(await times(app), ["now"]);
      await app.emit("tool-called", call(2, { ts: stamp(T0 + 20_000) }));
      assert.deepEqual(await times(app), ["now", "20s"]);
    } finally {
      await app.close();
    }
  });
});

describe("bursts of calls, delivered in batches", { timeout: TEST_TIMEOUT_MS }, () => {
  // 45 calls, some failed, of various ages: the list shows the 20 newest,
  // newest first, however the shell groups them.
  const burst = Array.from({ length: 45 }, (_, n) => call(n, {
    ok: n % 3 !== 0,
    tool: n % 2 ? "read_file" : "shell_exec",
    ts: stamp(T0 - (n % 7) * 4000),
  }));
  const shownFor = (n) => {
    const age = (n % 7) * 4;
    return age < 5 ? "now" : `${age}s`;
  };
  const expected = burst.slice(-20).reverse().map((c) => ({
    tool: c.tool, summary: c.summary, time: shownFor(Number(c.summary.split("-").at(-1))), dimmed: !c.ok,
  }));
  const splits = [
    [45],
    Array(45).fill(1),
    [7, 1, 30, 7],
    [20, 25],
    [19, 1, 1, 24],
    [44, 1],
  ];

  for (const split of splits) {
    test(`${split.length} deliveries of ${split.join(" + ")}: the 20 newest, the list changed once per delivery`, async () => {
      const app = await openMain();
      try {
        // How many times rows were put into the list.
        await app.page.evaluate(() => {
          window.__insertions = 0;
          new MutationObserver((records) => {
            for (const r of records) {
              if ([...r.addedNodes].some((n) => n.classList?.contains("activity-entry"))) window.__insertions++;
            }
          }).observe(document.getElementById("activity-log"), { childList: true });
        });
        let start = 0;
        for (const size of split) {
          await app.emitBatch("tool-called", burst.slice(start, start + size));
          start += size;
        }
        assert.deepEqual(await entries(app), expected);
        assert.equal(await app.page.evaluate(() => window.__insertions), split.length, "rows are added once per delivery");
        assert.ok(!(await app.visible("#activity-empty")));
      } finally {
        await app.close();
      }
    });
  }
});
