// The stored JSON of extra tags: its compact writing and its forgiving reading.
#include <gtest/gtest.h>

#include "apps/desktop/library/tags/extra_tags.h"

namespace sonvella {
namespace {

// Checks both directions between ExtraTags and its JSON text. Writing leaves out unset fields;
// reading gives either a complete ExtraTags or nothing, with no partial result. The last test
// covers emptiness and access to fields by name.
TEST(ExtraTagsText, WritesPresentFieldsInDeclarationOrder) {
  EXPECT_EQ(extra_tags_stored_text({}), "{}");
  ExtraTags tags;
  tags.compilation = true;
  EXPECT_EQ(extra_tags_stored_text(tags), R"({"compilation":true})");
  tags.originalYear = 1988;
  EXPECT_EQ(extra_tags_stored_text(tags), R"({"compilation":true,"originalYear":1988})");
  tags.albumArtistSort = "Band, The";
  tags.composer = "Caf\u00E9 \"Quote\"";
  // composer was set last yet is written first: the order comes from the struct, not from the
  // assignments.
  EXPECT_EQ(extra_tags_stored_text(tags),
            "{\"composer\":\"Caf\u00E9 \\\"Quote\\\"\",\"compilation\":true,\"originalYear\":1988,"
            "\"albumArtistSort\":\"Band, The\"}");
}

TEST(ExtraTagsText, ReadsBackAndRefusesWhatIsWrong) {
  ExtraTags composer_only;
  composer_only.composer = "Bach";
  struct Case {
    const char* text;
    std::optional<ExtraTags> read;
  };
  ExtraTags negative_year;
  negative_year.originalYear = -50;
  ExtraTags not_compilation;
  not_compilation.compilation = false;
  // Unknown names are skipped with whatever they hold, and names are case-sensitive, so "Label":5
  // is no type error. A null counts as absent. A known field of the wrong type refuses the whole
  // text, even 1999.0 for a year, as do a repeated key, an integer beyond the signed 64-bit range
  // and text after the object.
  const Case cases[] = {
      {"{}", ExtraTags{}},
      {" \t\r\n{\"composer\":\"Bach\"}\n", composer_only},
      {R"({"composer":"Bach","other":{"deep":[1,2,{"x":null}]},"Label":5})", composer_only},
      {R"({"composer":"Bach","label":null})", composer_only},
      {R"({"originalYear":-50})", negative_year},
      {R"({"compilation":false})", not_compilation},
      {R"({"originalYear":"1999"})", std::nullopt},
      {R"({"originalYear":1999.5})", std::nullopt},
      {R"({"originalYear":1999.0})", std::nullopt},
      {R"({"originalYear":18446744073709551615})", std::nullopt},
      {R"({"composer":"A","composer":"B"})", std::nullopt},
      {R"({"composer":["A"]})", std::nullopt},
      {R"({"compilation":1})", std::nullopt},
      {R"({"composer":"A"} x)", std::nullopt},
      {"not json", std::nullopt},
      {"[]", std::nullopt},
      {"\"text\"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_extra_tags(c.text), c.read) << c.text;
}

TEST(ExtraTagsText, EmptinessAndGenericObject) {
  ExtraTags tags;
  EXPECT_TRUE(tags.empty());
  // A field set to false is still present, so the tags are no longer empty.
  tags.compilation = false;
  EXPECT_FALSE(tags.empty());
  tags = {};
  tags.originalYear = 1973;
  tags.albumSort = "Sort";
  // The generic object lists its keys by name, unlike the stored text.
  EXPECT_EQ(extra_tags_to_json(tags).dump(), R"({"albumSort":"Sort","originalYear":1973})");
  ASSERT_NE(extra_tag_field(tags, "albumSort"), nullptr);
  EXPECT_EQ(extra_tag_field(tags, "compilation"), nullptr);
}

}  // namespace
}  // namespace sonvella
