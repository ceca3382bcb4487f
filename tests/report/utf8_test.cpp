// Names in any encoding become UTF-8 the same way in every document: the
// JSON writer's replacement, one U+FFFD for each ill-formed part.
#include "report/utf8.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace {

// What the JSON writer makes of `text`, without its quotes.
std::string AsTheJsonWriterDoes(const std::string& text) {
  const std::string quoted =
      nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  return nlohmann::json::parse(quoted).get<std::string>();
}

TEST(Utf8, IllFormedPartsAreReplacedAsInTheJson) {
  const std::string kept[] = {"",
                              "plain",
                              "r\xC3\xA9sultat",
                              "\xE6\x95\xB0\xE6\x8D\xAE",
                              "\xF0\x9F\x98\x80",
                              "\xEF\xBF\xBD"};
  for (const std::string& text : kept) EXPECT_EQ(ValidUtf8(text), text);
  const struct {
    std::string text;
    std::string valid;
  } replaced[] = {
      {"u\xFF.json", "u\xEF\xBF\xBD.json"},
      {"\xC3", "\xEF\xBF\xBD"},                                  // cut short at the end
      {"\xE6\x95x", "\xEF\xBF\xBDx"},                            // cut short: one for the part
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // an overlong form
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // a surrogate
      {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  for (const auto& c : replaced) {
    EXPECT_EQ(ValidUtf8(c.text), c.valid) << c.text;
    EXPECT_EQ(ValidUtf8(c.text), AsTheJsonWriterDoes(c.text)) << c.text;
  }
}

}  // namespace
