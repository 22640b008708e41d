#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "relay/pages.hpp"

namespace corvane::relay {
namespace {

bool contains(const std::string& page, const std::string& text) {
  return page.find(text) != std::string::npos;
}

// A page stands alone: no script, nothing loaded from elsewhere.
void expect_self_contained(const std::string& page) {
  EXPECT_TRUE(page.starts_with("<!DOCTYPE html>"));
  for (const char* banned :
       {"<script", "<link", "<img", "<iframe", "src=", "@import", "url(", "javascript:"}) {
    EXPECT_FALSE(contains(page, banned)) << banned;
  }
  EXPECT_FALSE(std::regex_search(page, std::regex(R"(\son[a-z]+\s*=)")));  // event handlers
}

TEST(Pages, EveryValueIsEscaped) {
  const std::string markup = "<script>alert('x')</script>\"&";
  const std::string escaped = "&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt;&quot;&amp;";

  AccountView view;
  view.username = markup;
  view.plan = markup;
  view.device_id = markup;
  view.endpoint = markup;
  const std::string pages[] = {
      account_page_html(view),
      message_page_html(markup, markup),
      help_page_html(PublicUrl{"http", markup, ""}),
  };
  for (const auto& page : pages) {
    EXPECT_FALSE(contains(page, "<script")) << page;
    EXPECT_FALSE(contains(page, "'x'")) << page;
    EXPECT_TRUE(contains(page, escaped)) << page;
    expect_self_contained(page);
  }
  // Each of the account's four values is shown, escaped.
  std::size_t count = 0;
  for (auto at = pages[0].find(escaped); at != std::string::npos;
       at = pages[0].find(escaped, at + 1)) {
    ++count;
  }
  EXPECT_EQ(count, 4u);
}

TEST(Pages, AccountPageShowsTheAccountAndWhetherItIsConnected) {
  AccountView view{"abcdefghijklmnopqrstuvwxyz", "free", "3f1c1a52-6a55", true,
                   "https://relay.example.com/u/abcdefghijklmnopqrstuvwxyz/mcp"};
  std::string page = account_page_html(view);
  for (const auto& value : {view.username, view.plan, view.device_id, view.endpoint}) {
    EXPECT_TRUE(contains(page, value)) << value;
  }
  EXPECT_TRUE(contains(page, "Connected now"));
  EXPECT_FALSE(contains(page, "Not connected"));
  view.connected = false;
  page = account_page_html(view);
  EXPECT_TRUE(contains(page, "Not connected"));
  EXPECT_FALSE(contains(page, "Connected now"));
}

TEST(Pages, HelpPageGivesTheEndpointAsAPathOnThisRelay) {
  struct Case {
    PublicUrl url;
    std::string endpoint;
    std::string other_form;  // the user name in a host name: never shown
  } cases[] = {
      {{"https", "relay.example.com", ""},
       "https://relay.example.com/u/&lt;username&gt;/mcp",
       "&lt;username&gt;.relay.example.com"},
      {{"https", "relay.example.com", "8443"},
       "https://relay.example.com:8443/u/&lt;username&gt;/mcp",
       "&lt;username&gt;.relay.example.com"},
      {{"http", "localhost", "8787"},
       "http://localhost:8787/u/&lt;username&gt;/mcp",
       "&lt;username&gt;.localhost"},
  };
  for (const auto& c : cases) {
    const std::string page = help_page_html(c.url);
    EXPECT_TRUE(contains(page, "claude mcp add --transport http corvane " + c.endpoint)) << page;
    EXPECT_TRUE(contains(page, "&quot;type&quot;: &quot;http&quot;")) << page;
    EXPECT_TRUE(contains(page, "&quot;url&quot;: &quot;" + c.endpoint + "&quot;")) << page;
    EXPECT_FALSE(contains(page, c.other_form)) << page;
    EXPECT_TRUE(contains(page, "enable_tool"));
    expect_self_contained(page);
  }
}

}  // namespace
}  // namespace corvane::relay
