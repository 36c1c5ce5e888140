// What a file of the program's cut short still holds: the top container closed after its last whole
// element, and nothing for damage that isn't a cut end.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "common/strict_json.h"

namespace sonvella {
namespace {

TEST(SalvageCutJson, KeepsTheWholeElementsOfACutEndOnly) {
  struct Case {
    std::string text;
    std::optional<std::string> kept;  // compact JSON, none when nothing is salvaged
  };
  const Case cases[] = {
      {R"([{"a":1},{"b":[2,3]},{"c":"x, ]} y)", R"([{"a":1},{"b":[2,3]}])"},
      {"[\n  {\"a\": 1},\n  {\"b\": 2}", R"([{"a":1},{"b":2}])"},
      {R"([{"a":1},)", R"([{"a":1}])"},
      {R"({"p1": "/media/A", "p2": "/media/B\"", "p3": "/med)", R"({"p1":"/media/A","p2":"/media/B\""})"},
      {R"({"own": {"kind": "subsonic"}, "server": "http://ex)", R"({"own":{"kind":"subsonic"}})"},
      {"  [", "[]"},
      {"[1,2]", std::nullopt},          // whole: nothing to salvage
      {"[1,2] x", std::nullopt},        // closed, then other damage
      {"[1,2]]", std::nullopt},
      {"\"[1,2\"", std::nullopt},       // no container at the top
      {"", std::nullopt},
      {"{\"a\":\"\xff\",", std::nullopt},  // the whole part isn't UTF-8 either
  };
  for (const Case& c : cases) {
    const auto salvaged = salvage_cut_json(c.text);
    if (!c.kept) {
      EXPECT_FALSE(salvaged) << c.text;
      continue;
    }
    ASSERT_TRUE(salvaged) << c.text;
    EXPECT_EQ(salvaged->value.dump(), *c.kept) << c.text;
  }
}

}  // namespace
}  // namespace sonvella
