#include "relay/pages.hpp"

namespace corvane::relay {
namespace {

std::string escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

constexpr std::string_view kStyle = R"(
:root {
  color-scheme: light dark;
  --bg: #f5f6f8; --card: #ffffff; --text: #1d2230; --muted: #5b6475;
  --accent: #2f6fdb; --code-bg: #eef1f6; --border: #dde2ea; --ok: #1f8a4c; --off: #9a3b3b;
}
@media (prefers-color-scheme: dark) {
  :root {
    --bg: #14171d; --card: #1c2029; --text: #e6e9ef; --muted: #98a1b3;
    --accent: #7aa7ff; --code-bg: #262b36; --border: #2e3442; --ok: #5fd08e; --off: #f08a8a;
  }
}
* { box-sizing: border-box; }
body {
  margin: 0; padding: 2.5rem 1rem; background: var(--bg); color: var(--text);
  font: 16px/1.55 system-ui, -apple-system, "Segoe UI", Roboto, "Noto Sans", sans-serif;
}
main {
  max-width: 44rem; margin: 0 auto; background: var(--card); border: 1px solid var(--border);
  border-radius: 14px; padding: 2rem 2.25rem; box-shadow: 0 1px 3px rgba(0, 0, 0, .06);
}
h1 { font-size: 1.6rem; margin: 0 0 .25rem; }
h2 { font-size: 1.1rem; margin: 1.75rem 0 .5rem; }
.lead { color: var(--muted); margin-top: 0; }
code, pre { font-family: ui-monospace, "SFMono-Regular", Menlo, Consolas, monospace; font-size: .9em; }
code { background: var(--code-bg); padding: .1em .35em; border-radius: 5px; overflow-wrap: anywhere; }
pre {
  background: var(--code-bg); padding: .85rem 1rem; border-radius: 8px; overflow-x: auto;
  border: 1px solid var(--border);
}
pre code { background: none; padding: 0; }
.note {
  border-left: 4px solid var(--accent); background: var(--code-bg); padding: .6rem .9rem;
  border-radius: 0 8px 8px 0;
}
dl { display: grid; grid-template-columns: max-content 1fr; gap: .5rem 1.25rem; margin: 1.25rem 0 0; }
dt { color: var(--muted); }
dd { margin: 0; overflow-wrap: anywhere; }
.ok { color: var(--ok); font-weight: 600; }
.off { color: var(--off); font-weight: 600; }
)";

std::string page(std::string_view title, std::string_view body) {
  std::string out =
      "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
      "<meta name=\"referrer\" content=\"no-referrer\">\n<title>";
  out += escape(title);
  out += "</title>\n<style>";
  out += kStyle;
  out += "</style>\n</head>\n<body>\n<main>\n";
  out += body;
  out += "</main>\n</body>\n</html>\n";
  return out;
}

}  // namespace

std::string help_page_html(const PublicUrl& url) {
  const std::string endpoint = escape(endpoint_for(url, "<username>"));
  std::string body;
  body += "<h1>Corvane relay</h1>\n";
  body +=
      "<p class=\"lead\">Corvane is a tray app that lets your AI assistant use this computer's "
      "tools &mdash; screenshot, display info, files, shell, mouse and keyboard &mdash; through "
      "this relay. In the app you choose a mode for each tool: off, allowed after you agree, or "
      "always allowed.</p>\n";

  body += "<h2>Your endpoint</h2>\n";
  body += "<p>Every computer has its own MCP endpoint on this relay:</p>\n";
  body += "<pre><code>" + endpoint + "</code></pre>\n";
  body +=
      "<p>Replace <code>&lt;username&gt;</code> with the user name shown in the Corvane app's "
      "window.</p>\n";

  body += "<h2>Add it to your MCP client</h2>\n";
  body +=
      "<p>Any MCP client that speaks Streamable HTTP can use the endpoint. With Claude Code:</p>\n";
  body += "<pre><code>claude mcp add --transport http corvane " + endpoint + "</code></pre>\n";
  body += "<p>Or in a client's JSON configuration:</p>\n";
  body +=
      "<pre><code>{\n  &quot;mcpServers&quot;: {\n    &quot;corvane&quot;: {\n"
      "      &quot;type&quot;: &quot;http&quot;,\n      &quot;url&quot;: &quot;" +
      endpoint + "&quot;\n    }\n  }\n}</code></pre>\n";

  body += "<h2>Keep the address private</h2>\n";
  body +=
      "<p class=\"note\">The endpoint address is itself the key to your computer: whoever has it "
      "can use the tools you allowed. Do not share it or paste it anywhere public.</p>\n";

  body += "<h2>How calls behave</h2>\n";
  body +=
      "<p>When you agree to a tool and the assistant calls <code>enable_tool</code>, that consent "
      "belongs to the app's current connection to this relay. Every client that uses your "
      "endpoint shares it, and it ends when the app reconnects.</p>\n";
  body += "<p>Calls to one computer run one at a time, in the order they arrive.</p>\n";
  return page("Corvane relay", body);
}

std::string account_page_html(const AccountView& view) {
  std::string body;
  body += "<h1>Your Corvane account</h1>\n";
  body += "<dl>\n";
  body += "<dt>User name</dt><dd><code>" + escape(view.username) + "</code></dd>\n";
  body += "<dt>Plan</dt><dd>" + escape(view.plan) + "</dd>\n";
  body += "<dt>Device</dt><dd><code>" + escape(view.device_id) + "</code></dd>\n";
  body += view.connected ? "<dt>Status</dt><dd class=\"ok\">Connected now</dd>\n"
                         : "<dt>Status</dt><dd class=\"off\">Not connected</dd>\n";
  body += "<dt>Endpoint</dt><dd><code>" + escape(view.endpoint) + "</code></dd>\n";
  body += "</dl>\n";
  body +=
      "<p class=\"note\">The endpoint address is the key to your computer: keep it private.</p>\n";
  return page("Your Corvane account", body);
}

std::string message_page_html(std::string_view title, std::string_view text) {
  std::string body = "<h1>" + escape(title) + "</h1>\n<p>" + escape(text) + "</p>\n";
  return page(title, body);
}

}  // namespace corvane::relay
