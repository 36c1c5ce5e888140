#include "apps/ripper/core/ctdb.h"

#include <gtest/gtest.h>

#include <random>

#include "apps/ripper/core/xml_pull.h"

namespace sonvella::ripper {
namespace {

std::vector<CtdbEntry> parse(std::string_view answer) { return parse_ctdb_xml(answer); }

std::string entry(std::string_view attributes, std::string_view tag = "entry") {
  return "<" + std::string(tag) + " " + std::string(attributes) + "/>";
}

TEST(CtdbAnswer, ReadsEntryAttributes) {
  const auto entries = parse("<ctdb>" + entry(R"(id="7" crc32="1f" toc="150:300:900" confidence="3" trackcrcs="ab cd ef")") + "</ctdb>");
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0], (CtdbEntry{.id = "7", .crc32 = 0x1F, .toc = "150:300:900", .confidence = 3,
                                   .trackcrcs = {0xAB, 0xCD, 0xEF}}));
}

// The shape the database answers with: a namespaced root, extra attributes, metadata beside the entries.
TEST(CtdbAnswer, RealAnswerShape) {
  const std::string answer = R"(<?xml version="1.0" encoding="utf-8"?>
<ctdb xmlns="http://db.cuetools.net/ns/mmd-1.0#" xmlns:ext="http://musicbrainz.org/ns/ext#-2.0">
  <entry confidence="59" crc32="2b4cd8b2" hasparity="/parity/12" id="1184920" npar="8" stride="5880"
         syndrome="AbCd+/==" toc="0:20915:39460:58337:80005" trackcrcs="f5fa36e6 2ad8fc6e 90a8b2c3 0d1cc66f" />
  <entry confidence="2" crc32="00a1b2c3" id="1184921" toc="0:20915:39460:58337:80005"
         trackcrcs="11111111 22222222 33333333 44444444"/>
  <metadata source="musicbrainz" id="a1b2" artist="Someone &amp; Co" album="An Album" year="1997" discnum="1"
            disccount="1" relevance="100">
    <track name="First" artist="Someone"/>
    <track name="Second &lt;live&gt;"/>
    <label name="A Label" catno="AB 123"/>
    <release date="1997-05-12" country="GB"/>
  </metadata>
  <ext:entry id="9" crc32="+ff" toc="0:100:200"/>
</ctdb>
)";
  const auto entries = parse(answer);
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].id, "1184920");
  EXPECT_EQ(entries[0].crc32, 0x2B4CD8B2u);
  EXPECT_EQ(entries[0].confidence, 59u);
  EXPECT_EQ(entries[0].trackcrcs, (std::vector<std::uint32_t>{0xF5FA36E6, 0x2AD8FC6E, 0x90A8B2C3, 0x0D1CC66F}));
  EXPECT_EQ(entries[1].confidence, 2u);
  EXPECT_EQ(entries[2].crc32, 0xFFu);
  EXPECT_EQ(entries[2].confidence, 1u);
  EXPECT_TRUE(entries[2].trackcrcs.empty());
}

TEST(CtdbAnswer, WhichElementsAreEntries) {
  EXPECT_TRUE(parse("").empty());
  EXPECT_TRUE(parse("<ctdb><other id='1' crc32='1' toc='0:1'/></ctdb>").empty());
  const std::string attributes = R"(id="1" crc32="1" toc="0:1")";
  const std::string content = "<r><entry " + attributes + ">text<entry " + attributes + "/></entry></r>";
  EXPECT_EQ(parse(content).size(), 2u);  // an entry nested in an entry counts too
  EXPECT_EQ(parse(entry(attributes, "x:entry")).size(), 1u);
  for (const char* tag : {"Entry", "entries", "a:b:entry"}) EXPECT_TRUE(parse(entry(attributes, tag)).empty()) << tag;
  // An entry without attributes gives nothing, and reading goes on.
  EXPECT_EQ(parse("<r><entry/>" + entry(attributes) + "</r>").size(), 1u);
  // Repeats: of two ids the first counts; of x:id and id the later one.
  EXPECT_EQ(parse(entry(R"(id="a" id="b" crc32="1" toc="0:1")"))[0].id, "a");
  EXPECT_EQ(parse(entry(R"(x:id="a" id="b" crc32="1" toc="0:1")"))[0].id, "b");
  // Values are raw: references are not expanded and blanks are kept.
  EXPECT_EQ(parse(entry(R"(id=' a&amp;b ' crc32="1" toc='0:1')"))[0].id, " a&amp;b ");
  // A faulty attribute is passed over.
  EXPECT_EQ(parse(entry(R"(junk id="7" bare=unquoted crc32="1" toc="0:1")"))[0].id, "7");
}

TEST(CtdbAnswer, Crc32Forms) {
  const std::pair<const char*, std::optional<std::uint32_t>> cases[] = {
      {" 1f ", 0x1F}, {"+ff", 0xFF}, {"0000000001f", 0x1F}, {"FFFFFFFF", 0xFFFFFFFF}, {"0x1f", std::nullopt},
      {"-1", std::nullopt}, {"1ffffffff", std::nullopt}, {"", std::nullopt}, {"+", std::nullopt},
      {"1 f", std::nullopt}, {"\u3000" "2a\u00A0", 0x2A},
  };
  for (const auto& [written, value] : cases) {
    const auto entries = parse(entry(std::string("id='1' toc='0:1' crc32='") + written + "'"));
    if (value) {
      ASSERT_EQ(entries.size(), 1u) << written;
      EXPECT_EQ(entries[0].crc32, *value) << written;
    } else {
      EXPECT_TRUE(entries.empty()) << written;
    }
  }
  EXPECT_TRUE(parse(entry("crc32='1' toc='0:1'")).empty());
  EXPECT_TRUE(parse(entry("id='1' toc='0:1'")).empty());
  EXPECT_TRUE(parse(entry("id='1' crc32='1'")).empty());
}

TEST(CtdbAnswer, ConfidenceForms) {
  const std::pair<const char*, std::uint32_t> cases[] = {
      {"+7", 7}, {"0", 0}, {" 7", 1}, {"-7", 1}, {"4294967296", 1}, {"4294967295", 4294967295u}, {"", 1}, {"7x", 1},
  };
  for (const auto& [written, value] : cases)
    EXPECT_EQ(parse(entry(std::string("id='1' crc32='1' toc='0:1' confidence='") + written + "'"))[0].confidence,
              value)
        << written;
  EXPECT_EQ(parse(entry("id='1' crc32='1' toc='0:1'"))[0].confidence, 1u);
}

TEST(CtdbAnswer, TrackCrcs) {
  auto crcs = [](std::string written) {
    return parse(entry("id='1' crc32='1' toc='0:1' trackcrcs='" + written + "'"))[0].trackcrcs;
  };
  EXPECT_EQ(crcs("ab\tcd\n\n  ef"), (std::vector<std::uint32_t>{0xAB, 0xCD, 0xEF}));
  EXPECT_EQ(crcs(""), std::vector<std::uint32_t>{});
  // One bad piece empties the list: dropping it would put the later values on the wrong tracks.
  EXPECT_EQ(crcs("ab zz cd"), std::vector<std::uint32_t>{});
  EXPECT_EQ(crcs("ab 123456789"), std::vector<std::uint32_t>{});
}

TEST(CtdbAnswer, FaultyXmlKeepsWhatCameBefore) {
  const std::string good = entry("id='1' crc32='1' toc='0:1'");
  const std::string later = entry("id='2' crc32='2' toc='0:1'");
  struct Case {
    std::string answer;
    std::size_t entries;
  };
  const Case cases[] = {
      {"<r>" + good + "<entry id='2' crc32='2' to", 1},           // cut off inside a tag
      {"<r>" + good + "<entry id='2' crc32='2' toc='0:1", 1},     // cut off inside a value
      {"<r>" + good + "</s>" + later + "</r>", 1},                // a closing tag that doesn't match
      {good + "</r>" + later, 1},                                 // a closing tag with nothing open
      {"<r>" + good + "a & b" + later + "</r>", 1},               // "&" without ";"
      {"<r>" + good + "a &amp; b" + later + "</r>", 2},
      {"<r>" + good + "<!-- a -- b -->" + later + "</r >", 2},    // "--" in a comment; blank in a closing tag
      {"<r>" + good + "<!-- unterminated" + later, 1},
      {"\xEF\xBB\xBF<r>" + good + later, 2},                      // byte-order mark; elements left open
      {"<!DOCTYPE r [<!ELEMENT r ANY>]><r><![CDATA[<entry id='x'/>]]>" + good + "<?pi x?></r>", 1},
  };
  for (const Case& c : cases) EXPECT_EQ(parse(c.answer).size(), c.entries) << c.answer;
}

TEST(CtdbToc, Normalised) {
  using Toc = std::optional<std::vector<std::int64_t>>;
  const std::pair<const char*, Toc> cases[] = {
      {"150:300:900", Toc{{0, 150, 750}}},     {"0:150:750", Toc{{0, 150, 750}}},
      {"-0:150:300:900", Toc{{0, 150, 750}}},  {"150:-20", Toc{{0, -170}}},
      {"+150:+300", Toc{{0, 150}}},            {"150", std::nullopt},
      {"150::900", std::nullopt},              {"150:x:900", std::nullopt},
      {"-5:900", std::nullopt},                {"150:300:", std::nullopt},
      {"150:+", std::nullopt},                 {"150:-", std::nullopt},
      {"+:300", std::nullopt},                 {"99999999999999999999:1", std::nullopt},
      {"0:1 ", std::nullopt},
  };
  for (const auto& [text, normalised] : cases) EXPECT_EQ(split_ctdb_toc(text), normalised) << text;
}

TEST(CtdbToc, KeepsTheEntriesOfTheDiscsLayout) {
  const std::vector<CtdbEntry> entries{
      {.id = "same", .toc = "150:300:900"},
      {.id = "shifted and with data", .toc = "0:150:-400:750"},
      {.id = "other", .toc = "0:150:751"},
      {.id = "broken", .toc = "0::750"},
  };
  const auto kept = entries_for_disc(entries, "1000:1150:1750");
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[0].id, "same");
  EXPECT_EQ(kept[1].id, "shifted and with data");
  EXPECT_TRUE(entries_for_disc(entries, "0::750").empty());
}

TEST(CtdbToc, AnEnhancedDiscKeepsItsAudioUnderEachFormOfItsToc) {
  // Audio at 0, 13500 and 28500, ending at 37537; the data session from 48937 to 54937.
  const std::string enhanced = "0:13500:28500:-48937:54937";
  const struct {
    std::string disc;
    const char* entry;
    bool kept;
  } cases[] = {
      {enhanced, "150:13650:28650:-49087:55087", true},       // its own layout, shifted
      {enhanced, "0:13500:28500:-48937:55012", true},         // the data track ending elsewhere
      {enhanced, "150:13650:28650:37687", true},              // the audio alone, shifted
      {enhanced, "0:13500:28500:-48938:54937", true},         // the disc's shape, as ever
      {enhanced, "0:13500:28500:54937", true},                // the disc's shape without its data track
      {enhanced, "0:13500:28500:37538", false},               // the audio alone, ending elsewhere
      {enhanced, "0:13500:28500:-48938:55012", false},        // the data track elsewhere
      {enhanced, "0:13500:28600:-48937:54937", false},        // another gap between tracks
      {enhanced, "0:13500:20000:28500:-48937:54937", false},  // another track count
      {enhanced, "0:13500:28500:-x:55012", false},            // a data start that doesn't read
      {"0:13500:28500:37537", "0:13500:28500:-48937:54937", false},  // a disc without data: exact only
  };
  for (const auto& [disc, entry, kept] : cases)
    EXPECT_EQ(entries_for_disc({{.id = "1", .toc = entry}}, disc).size(), kept ? 1u : 0u) << disc << " / " << entry;
}

// Every cut and random damage of an answer reads to an end without fault, keeping at most its entries.
TEST(CtdbAnswer, DamagedAnswersNeverFail) {
  const std::string answer = "<?xml version='1.0'?><ctdb xmlns='x'><!-- c --><entry id='1' crc32='a' toc='0:9' "
                             "trackcrcs='1 2'/><metadata a=\"&amp;\"><track name='x'/></metadata>"
                             "<x:entry id='2' crc32='b' toc='0:9' confidence='4'></x:entry><![CDATA[z]]></ctdb>";
  ASSERT_EQ(parse(answer).size(), 2u);
  for (std::size_t cut = 0; cut <= answer.size(); ++cut) EXPECT_LE(parse(answer.substr(0, cut)).size(), 2u);
  std::mt19937 random(9);
  constexpr std::string_view kMarkup("<>/='\"&;:- !?[]x\0", 18);
  for (int round = 0; round < 2000; ++round) {
    std::string damaged = answer;
    for (int n = 0; n < 3; ++n) damaged[random() % damaged.size()] = kMarkup[random() % kMarkup.size()];
    EXPECT_LE(parse(damaged).size(), 3u);
  }
}

TEST(XmlPullReader, EventsInOrder) {
  XmlPullReader reader("<a x='1'>t<b/></a>");
  std::vector<XmlEvent::Kind> kinds;
  for (XmlEvent e = reader.next(); e.kind != XmlEvent::Kind::finished; e = reader.next()) {
    ASSERT_NE(e.kind, XmlEvent::Kind::error);
    kinds.push_back(e.kind);
  }
  using K = XmlEvent::Kind;
  EXPECT_EQ(kinds, (std::vector<K>{K::start, K::text, K::empty, K::end}));
  EXPECT_EQ(xml_local_name("a:b:c"), "b:c");
}

}  // namespace
}  // namespace sonvella::ripper
