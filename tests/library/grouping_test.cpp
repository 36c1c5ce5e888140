// Grouping keys, article stripping and the name parsers, over tables of cases.
#include <gtest/gtest.h>

#include "apps/desktop/library/tags/grouping.h"

namespace sonvella {
namespace {

// Runs the text helpers behind grouping and file-name parsing over tables of input and expected
// output, passing the input as the failure message. The first tests cover folding, where fold_key
// normalises Unicode and same_text_folded doesn't, and the removal of articles. The rest split
// paths and names into parts; those parsers return an empty optional when a name doesn't fit,
// rather than a partial guess.
TEST(FoldKey, NormalisesCollapsesAndLowerCases) {
  struct Case {
    const char* text;
    const char* key;
  };
  // Composition is canonical only, so full-width letters and the ligature keep their form while
  // "e" plus an accent becomes one character. Lower-casing looks at context: a capital sigma at
  // the end of a word becomes the final form, also before a space. The "a\xFF" literal is split
  // because "b" is a hex digit and would join the escape.
  const Case cases[] = {
      {"", ""},
      {" \u00A0\u3000", ""},                                   // space, no-break space, ideographic space
      {"  The   Beatles\t", "the beatles"},
      {"the beatles", "the beatles"},
      {"e\u0301", "\u00E9"},                                   // combining accent composes
      {"\u00C9", "\u00E9"},
      {"\uFF22\uFF45\uFF41\uFF54\uFF4C\uFF45\uFF53", "\uFF42\uFF45\uFF41\uFF54\uFF4C\uFF45\uFF53"},  // full width kept
      {"\uFB01ve", "\uFB01ve"},                                // ligature kept
      {"\u039F\u0394\u039F\u03A3", "\u03BF\u03B4\u03BF\u03C2"},  // final sigma
      {"\u039F\u0394\u039F\u03A3 X", "\u03BF\u03B4\u03BF\u03C2 x"},
      {"STRASSE\u1E9E", "strasse\u00DF"},
      {"a\xFF" "b", "a\uFFFD" "b"},                            // invalid UTF-8 reads as U+FFFD
      {"\xC3", "\uFFFD"},
  };
  for (const auto& c : cases) EXPECT_EQ(fold_key(c.text), c.key) << c.text;
}

TEST(StripLeadingArticle, FollowsTheArticleTable) {
  struct Case {
    const char* text;
    const char* stripped;
  };
  // An article goes only when a space and more text follow it: "The " is trimmed to "The" and "La"
  // stays whole, while a tab after "The" doesn't count as that space. Case is ignored, and the
  // outer spaces are trimmed in any case.
  const Case cases[] = {
      {"The", "The"},         {"The ", "The"},       {"Theatre", "Theatre"},  {"THE END", "END"},
      {"The   Who", "Who"},   {"The\tWho", "The\tWho"}, {"An Album", "Album"}, {"Los Lobos", "Lobos"},
      {"  A Tribe ", "Tribe"}, {"Les Paul", "Paul"},  {"", ""},               {" \u3000 ", ""},
      {"La", "La"},
  };
  for (const auto& c : cases) EXPECT_EQ(strip_leading_article(c.text), c.stripped) << c.text;
}

TEST(SameTextFolded, TrimsAndLowerCasesWithoutNormalising) {
  EXPECT_TRUE(same_text_folded(" ABBA", "abba "));
  // The decomposed and the composed accent stay different here, though fold_key gives both the
  // same key.
  EXPECT_FALSE(same_text_folded("Cafe\u0301", "Caf\u00E9"));
  EXPECT_TRUE(same_text_folded("", "   "));
}

TEST(PathParts, SplitTrimAndSkip) {
  // By default both slashes separate. Pieces are trimmed, and "." pieces are dropped.
  EXPECT_EQ(path_parts("Artist\\ Album /./01 Song.flac"),
            (std::vector<std::string>{"Artist", "Album", "01 Song.flac"}));
  EXPECT_TRUE(path_parts("..//.").empty());
  // With "/" alone a backslash stays part of the name, as in POSIX file names.
  EXPECT_EQ(path_parts("AC\\DC/Live", "/"), (std::vector<std::string>{"AC\\DC", "Live"}));
}

TEST(SplitArtistTitle, NeedsASpacedDashWithTwoPieces) {
  using Pair = std::optional<std::pair<std::string, std::string>>;
  struct Case {
    const char* text;
    Pair split;
  };
  // A hyphen or an en dash splits, an em dash doesn't. The split falls at the first dash with
  // spaces around it and text on both sides: in "- a - b" the leading dash has no space before it,
  // so the second one is used, and "A - B - C" keeps "B - C" as the title.
  const Case cases[] = {
      {"Artist - Title", std::pair{std::string("Artist"), std::string("Title")}},
      {"Artist \u2013 Title", std::pair{std::string("Artist"), std::string("Title")}},
      {"Artist \u2014 Title", std::nullopt},
      {" - Title", std::nullopt},
      {"Artist - ", std::nullopt},
      {"- a - b", std::pair{std::string("- a"), std::string("b")}},
      {"A - B - C", std::pair{std::string("A"), std::string("B - C")}},
      {"Artist-Title", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(split_artist_title(c.text), c.split) << c.text;
}

TEST(NameNumbers, LeadingTrackNumber) {
  struct Case {
    const char* text;
    std::optional<std::pair<std::int64_t, std::string>> parsed;
  };
  // Leading zeros are dropped, so "003" reads as 3. Four digits are taken for something other than
  // a track number, as in "1999 Song". Some text must remain after the separator, which rules out
  // "7 - " and "07".
  const Case cases[] = {
      {"01 Intro", std::pair{std::int64_t{1}, std::string("Intro")}},
      {"1. Song", std::pair{std::int64_t{1}, std::string("Song")}},
      {"12)Song", std::pair{std::int64_t{12}, std::string("Song")}},
      {"003_Song", std::pair{std::int64_t{3}, std::string("Song")}},
      {"7 - ", std::nullopt},
      {"07", std::nullopt},
      {"1999 Song", std::nullopt},
      {"Song", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto parsed = leading_track_number(c.text);
    // Asserted before the values are compared, so that neither optional is dereferenced while
    // empty.
    ASSERT_EQ(parsed.has_value(), c.parsed.has_value()) << c.text;
    if (parsed) {
      EXPECT_EQ(std::pair(parsed->number, parsed->rest), *c.parsed) << c.text;
    }
  }
}

TEST(NameNumbers, DiscTrackPrefix) {
  struct Case {
    const char* text;
    std::optional<std::tuple<std::int64_t, std::int64_t, std::string>> parsed;
  };
  // The track number needs a space after it, or a dot and then a space: "1-01. Song" parses,
  // "1-01.Song" doesn't. Three disc digits or four track digits are too many.
  const Case cases[] = {
      {"1-01 Intro", std::tuple{std::int64_t{1}, std::int64_t{1}, std::string("Intro")}},
      {"2.05 - Song", std::tuple{std::int64_t{2}, std::int64_t{5}, std::string("Song")}},
      {"1-01. Song", std::tuple{std::int64_t{1}, std::int64_t{1}, std::string("Song")}},
      {"1-01Song", std::nullopt},
      {"1-01.Song", std::nullopt},
      {"123-01 Song", std::nullopt},
      {"1-1234 Song", std::nullopt},
      {"1-01 ", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto parsed = disc_track_prefix(c.text);
    ASSERT_EQ(parsed.has_value(), c.parsed.has_value()) << c.text;
    if (parsed) {
      EXPECT_EQ(std::tuple(parsed->disc, parsed->track, parsed->rest), *c.parsed) << c.text;
    }
  }
}

// Either form of prefix is enough, under the same limits: "1234 Song" has too many digits and "12"
// has no name after it.
TEST(NameNumbers, HasNumberPrefix) {
  EXPECT_TRUE(has_number_prefix("01 Intro"));
  EXPECT_TRUE(has_number_prefix("1-01 Intro"));
  EXPECT_FALSE(has_number_prefix("1234 Song"));
  EXPECT_FALSE(has_number_prefix("12"));
  EXPECT_FALSE(has_number_prefix("Song 1"));
}

}  // namespace
}  // namespace sonvella
