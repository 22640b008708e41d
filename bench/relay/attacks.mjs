// The relay under attack: each hostile client or computer of
// tests/relay-e2e/attacks.mjs against a fresh relay, with how the relay
// served another account meanwhile and how much memory it took. Prints a
// markdown table. Run through attacks.sh, or with CORVANE_RELAY set:
//   CORVANE_RELAY=build/src/relay/corvane-relay node bench/relay/attacks.mjs
// CORVANE_BENCH_ATTACK_SECONDS (30) caps each attack; CORVANE_BENCH_ATTACKS
// (comma-separated parts of names) runs only some; CORVANE_BENCH_CEILING_MIB
// (1536) is the memory past which the relay is killed.
import { attacks, runAttack } from "../../tests/relay-e2e/attacks.mjs";

const env = (name, fallback) => process.env[name] ?? fallback;
const binary = env("CORVANE_RELAY");
if (!binary) throw new Error("CORVANE_RELAY must name the relay binary: use attacks.sh");
const port = Number(env("CORVANE_RELAY_BENCH_PORT", 29395));
const capMs = Number(env("CORVANE_BENCH_ATTACK_SECONDS", 30)) * 1000;
// A relay that grows past this is killed, so that it cannot take the machine.
const ceilingMiB = Number(env("CORVANE_BENCH_CEILING_MIB", 1536));
const only = env("CORVANE_BENCH_ATTACKS", "")
  .split(",")
  .map((part) => part.trim())
  .filter(Boolean);
const chosen = only.length
  ? attacks.filter((attack) => only.some((part) => attack.name.includes(part)))
  : attacks;

const latency = ({ worstMs, stuck, failures }) => {
  const shown = worstMs >= capMs ? `> ${capMs / 1000} s` : `${stuck ? "≥ " : ""}${worstMs}`;
  return failures ? `${shown} (${failures} failed)` : shown;
};
const mib = (value) => value.toFixed(0);

console.log(`relay: ${binary}; each attack capped at ${capMs / 1000} s\n`);
console.log(
  "| attack | worst /healthz ms | worst other call ms | VmRSS before → peak MiB | outcome |",
);
console.log("|---|---|---|---|---|");
const notes = [];
for (const attack of chosen) {
  let cells;
  try {
    const result = await runAttack(attack, { binary, port, capMs, ceilingMiB });
    const memory =
      `${mib(result.rssBeforeMiB)} → ${mib(result.rssPeakMiB)}` +
      (result.overCeiling ? ` (killed over ${result.ceilingMiB})` : "");
    cells = [
      attack.name,
      latency(result.healthz),
      latency(result.call),
      memory,
      result.outcome.summary,
    ];
    if (result.missingOptions.length) {
      notes.push(`${attack.name}: the binary lacks ${result.missingOptions.join(", ")}`);
    }
  } catch (error) {
    cells = [attack.name, "–", "–", "–", `not run: ${error.message.split("\n")[0]}`];
  }
  console.log(`| ${cells.map((cell) => String(cell).replaceAll("|", "\\|")).join(" | ")} |`);
}
if (notes.length)
  console.log(`\nRun without the options it lacks:\n${notes.map((n) => `- ${n}`).join("\n")}`);
