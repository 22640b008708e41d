#include <gtest/gtest.h>

#include <string>

#include "relay/http_types.hpp"

namespace corvane::relay {
namespace {

TEST(HttpTypes, MediaTypeIsTheWholeTypeBeforeAnyParameters) {
  struct Case {
    std::string content_type;
    bool json;
  } cases[] = {
      {"application/json", true},
      {"Application/JSON", true},
      {"application/json; charset=utf-8", true},
      {"application/json;charset=UTF-8", true},
      {"  application/json  ;  charset=utf-8", true},
      {"\tapplication/json\t", true},
      {"application/json;", true},
      {"", false},
      {";", false},
      {"application/jsonx", false},
      {"application/json-seq", false},
      {"application/json+x", false},
      {"xapplication/json", false},
      {"application/", false},
      {"application", false},
      {"json", false},
      {"text/plain", false},
      {"text/plain; a=application/json", false},
      {"text/plain, application/json", false},
      {"application/json, text/plain", false},
      {"application/json x", false},
      {"application /json", false},
      {"multipart/form-data; boundary=application/json", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(has_media_type(c.content_type, "application/json"), c.json)
        << "\"" << c.content_type << "\"";
  }
  EXPECT_TRUE(has_media_type("TEXT/Plain; charset=us-ascii", "text/plain"));
  EXPECT_FALSE(has_media_type("", ""));
}

}  // namespace
}  // namespace corvane::relay
