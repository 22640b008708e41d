// Corvane's window page.
//
// The desktop shell defines window.corvane before this module runs:
//   invoke(command, args) -> Promise: resolves with the command's JSON result,
//                            rejects with its failure text;
//   listen(event, handler, { batch: true }) -> Promise of an unlisten
//                            function; handler gets each delivery's JSON
//                            payloads, oldest first;
//   serviceUrl            -> the service's base URL, fixed at build time.
// Nothing else of the shell is used.

const bridge = window.corvane;

const DEFAULT_SERVICE_URL = "http://localhost:8787";
const SERVICE_URL = String(bridge?.serviceUrl || DEFAULT_SERVICE_URL).replace(/\/+$/, "");

const MAX_LOG_ENTRIES = 20;
const SENSITIVE_TOOLS = ["write_file", "shell_exec", "desktop_control"];
const DISPLAY_NAMES = {
  write_file: "Write files",
  shell_exec: "Run commands",
  desktop_control: "Control mouse & keyboard",
};
const MODE_CLASS = {
  disabled: "active-disabled",
  require_enable: "active-require",
  pre_authorized: "active-preauth",
};
const STATUS_TEXT = {
  connected: "Connected",
  connecting: "Connecting…",
  disconnected: "Disconnected",
  replaced: "Taken over by another computer",
};

const REGISTERED_DELAY_MS = 800;
const COPIED_MS = 2000;
const ACTIVE_MARK_MS = 3000;
const TIME_REFRESH_MS = 30000;

let config = null;
const activityLog = [];
const drawnTimestamps = new WeakMap();  // activity row -> its entry's ts

const $ = (id) => document.getElementById(id);
const setupScreen = $("setup-screen");
const mainScreen = $("main-screen");
const registerBtn = $("register-btn");
const setupStatus = $("setup-status");
const statusDot = $("status-dot");
const statusText = $("status-text");
const endpointUrl = $("endpoint-url");
const copyBtn = $("copy-btn");
const warningBanner = $("warning-banner");
const activityList = $("activity-log");
const activityEmpty = $("activity-empty");

const invoke = (command, args = {}) => bridge.invoke(command, args);

function errorText(error) {
  return error instanceof Error ? error.message : String(error);
}

function hasUsername(cfg) {
  return cfg != null && typeof cfg.username === "string" && cfg.username !== "";
}

// ---- Addresses -------------------------------------------------------------

// A path on the service, never a host name of its own: the user name is the
// key to this computer, and in a host name it would travel in clear (DNS
// queries, the TLS handshake) and land in resolvers' logs.
const endpointFor = (username) => `${SERVICE_URL}/u/${username}/mcp`;

// The token is base64url today, but a query value is encoded whatever it holds:
// a "+" would arrive as a space, a "&" would end it.
const accountUrl = (token) => `${SERVICE_URL}/account?token=${encodeURIComponent(token)}`;

// ---- Screens ---------------------------------------------------------------

function showSetup() {
  mainScreen.hidden = true;
  setupScreen.hidden = false;
}

function showMain() {
  setupScreen.hidden = true;
  mainScreen.hidden = false;
  if (hasUsername(config)) endpointUrl.textContent = endpointFor(config.username);
  loadToolStates();
}

// ---- Registration ----------------------------------------------------------

registerBtn.addEventListener("click", async () => {
  registerBtn.disabled = true;
  setupStatus.textContent = "Registering your device…";
  let result;
  try {
    result = await invoke("register_device");
  } catch (error) {
    setupStatus.textContent = "Registration failed: " + errorText(error);
    registerBtn.disabled = false;
    return;
  }
  config = result;
  setupStatus.textContent = "Connected! Setting up…";
  setTimeout(showMain, REGISTERED_DELAY_MS);
});

// ---- Connection status -----------------------------------------------------

function onStatus(status) {
  statusDot.className = "status-dot";
  if (Object.hasOwn(STATUS_TEXT, status)) statusDot.classList.add(status);
  statusText.textContent = Object.hasOwn(STATUS_TEXT, status) ? STATUS_TEXT[status] : String(status);
}

// ---- Endpoint copy ---------------------------------------------------------

let copiedTimer = null;

copyBtn.addEventListener("click", async () => {
  if (!hasUsername(config)) return;
  try {
    await navigator.clipboard.writeText(endpointFor(config.username));
  } catch {
    return;
  }
  copyBtn.textContent = "Copied!";
  clearTimeout(copiedTimer);
  copiedTimer = setTimeout(() => {
    copyBtn.textContent = "Copy";
  }, COPIED_MS);
});

// ---- Tool modes ------------------------------------------------------------

function modeControl(tool) {
  const control = $("auth-" + tool);
  return control && control.classList.contains("mode-group") ? control : null;
}

function applyMode(tool, mode) {
  const control = modeControl(tool);
  if (!control) return;
  for (const button of control.querySelectorAll(".mode-btn")) {
    button.classList.remove(...Object.values(MODE_CLASS));
    if (button.dataset.mode === mode && Object.hasOwn(MODE_CLASS, mode)) {
      button.classList.add(MODE_CLASS[mode]);
    }
  }
}

function updateBanner() {
  const anyAlwaysOn = SENSITIVE_TOOLS.some((tool) =>
    modeControl(tool)?.querySelector('.mode-btn[data-mode="pre_authorized"]')
      ?.classList.contains(MODE_CLASS.pre_authorized));
  warningBanner.hidden = !anyAlwaysOn;
}

function loadToolStates() {
  const modes = config?.tool_auth_modes ?? {};
  for (const tool of SENSITIVE_TOOLS) {
    applyMode(tool, Object.hasOwn(modes, tool) ? modes[tool] : "require_enable");
  }
  updateBanner();
}

function confirmAlwaysOn(tool) {
  const name = Object.hasOwn(DISPLAY_NAMES, tool) ? DISPLAY_NAMES[tool] : tool;
  return window.confirm(
    `Set "${name}" to Always on?\n\n` +
    "The tool will be available to your AI immediately — without a per-session prompt.\n\n" +
    "Only do this if you fully trust your AI assistant and the sessions you run.");
}

async function chooseMode(tool, mode) {
  if (mode === "pre_authorized" && !confirmAlwaysOn(tool)) return;
  applyMode(tool, mode);
  updateBanner();
  try {
    await invoke("set_tool_auth_mode", { tool, mode });
    config = await invoke("get_config");
  } catch (error) {
    console.error("Failed to save auth mode:", error);
  }
}

for (const tool of SENSITIVE_TOOLS) {
  const control = modeControl(tool);
  for (const button of control.querySelectorAll(".mode-btn")) {
    button.addEventListener("click", () => chooseMode(tool, button.dataset.mode));
  }
}

// ---- Session consents ------------------------------------------------------

const activeMarkTimers = new Map();

function onToolEnabled(payload) {
  const tool = payload?.tool;
  if (typeof tool !== "string") return;
  const button = modeControl(tool)?.querySelector('.mode-btn[data-mode="require_enable"]');
  if (!button) return;
  button.textContent = "✓ Active";
  clearTimeout(activeMarkTimers.get(tool));
  activeMarkTimers.set(tool, setTimeout(() => {
    button.textContent = "Ask me";
    activeMarkTimers.delete(tool);
  }, ACTIVE_MARK_MS));
}

// ---- Activity --------------------------------------------------------------

function relativeTime(ts) {
  const then = new Date(ts).getTime();
  if (!Number.isFinite(then)) return "";
  const d = Math.floor((Date.now() - then) / 1000);
  if (d < 5) return "now";
  if (d < 60) return `${d}s`;
  if (d < 3600) return `${Math.floor(d / 60)}m`;
  return `${Math.floor(d / 3600)}h`;
}

function span(className, text) {
  const element = document.createElement("span");
  element.className = className;
  element.textContent = text;
  return element;
}

function activityRow({ tool, summary, ok, ts }) {
  const row = document.createElement("div");
  row.className = ok === true ? "activity-entry" : "activity-entry failed";
  drawnTimestamps.set(row, ts);
  row.append(
    span("activity-tool", tool ?? ""),
    span("activity-summary", summary ?? ""),
    span("activity-time", relativeTime(ts)));
  return row;
}

// A batch of calls (oldest first) drawn at once: its rows on top, newest
// first, the oldest gone and every time computed again from now. An assistant
// may call a tool a thousand times a second, so the list changes once per
// batch, never once per call.
function onToolCalls(payloads) {
  const fresh = payloads.slice(-MAX_LOG_ENTRIES).map((payload) => {
    const { tool, summary, ok, ts } = payload ?? {};
    return { tool, summary, ok, ts };
  });
  if (fresh.length === 0) return;
  activityLog.push(...fresh);
  activityLog.splice(0, activityLog.length - MAX_LOG_ENTRIES);
  activityEmpty.hidden = true;
  const rows = document.createDocumentFragment();
  for (let i = fresh.length - 1; i >= 0; i--) rows.append(activityRow(fresh[i]));
  activityList.insertBefore(rows, activityList.querySelector(".activity-entry"));
  const drawn = activityList.querySelectorAll(".activity-entry");
  for (let i = MAX_LOG_ENTRIES; i < drawn.length; i++) drawn[i].remove();
  refreshTimes();
}

function refreshTimes() {
  for (const row of activityList.querySelectorAll(".activity-entry")) {
    row.querySelector(".activity-time").textContent = relativeTime(drawnTimestamps.get(row));
  }
}

setInterval(refreshTimes, TIME_REFRESH_MS);

// ---- Footer ----------------------------------------------------------------

function openUrl(url) {
  invoke("open_url", { url }).catch(() => {});
}

$("account-btn").addEventListener("click", () => {
  const token = config?.token;
  if (typeof token !== "string" || token === "") return;
  openUrl(accountUrl(token));
});

$("help-btn").addEventListener("click", () => openUrl(SERVICE_URL));

// ---- Start -----------------------------------------------------------------

async function start() {
  showSetup();
  try {
    config = await invoke("get_config");
  } catch (error) {
    console.error("Failed to load the configuration:", error);
    return;
  }
  if (hasUsername(config)) showMain();
  try {
    await bridge.listen("connection-status", onStatus);
    await bridge.listen("tool-enabled", onToolEnabled);
    await bridge.listen("tool-called", onToolCalls, { batch: true });
  } catch (error) {
    console.error("Failed to subscribe to events:", error);
  }
}

start();
