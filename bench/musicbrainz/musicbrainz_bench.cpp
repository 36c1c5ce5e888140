// Reading a 10 MiB disc-id answer (releases with media, tracks, credits, labels and genres, and
// the unlisted members the service sends) into records, beside nlohmann::json::parse of the same
// bytes in the same run. Target: a ratio of at most 1.0.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "apps/ripper/core/musicbrainz_records.h"

using namespace sonvella::ripper;

namespace {

// A size to aim for, not an exact length: `answer` stops adding releases a little before it.
constexpr std::size_t kAnswerBytes = 10 * 1024 * 1024;
constexpr int kRounds = 5;

// Doubled braces come out of fmt as single JSON braces. `{0:012}` pads the number to twelve
// digits, so 7 ends the id in 000000000007 and the id keeps its UUID shape.
std::string credit(int i) {
  return fmt::format(R"({{"name":"Artist {0} Ærø","joinphrase":" & ","artist":{{"id":"6f1e2a54-3c1b-4a8e-9d0e-{0:012}",)"
                     R"("name":"Artist {0}","sort-name":"Artist, {0}","disambiguation":"","type":"Person","type-id":"b6e035f4"}}}})",
                     i);
}

// Ids are built from the release and track numbers, so they differ between releases, while track
// credits depend on `t` alone and repeat in each release.
std::string release(int i) {
  std::string tracks;
  for (int t = 1; t <= 14; ++t) {
    if (t > 1) tracks += ',';
    tracks += fmt::format(
        R"({{"id":"a{0:07}-1111-4111-8111-{1:012}","title":"Track \"{1}\" \u00e9t\u00e9","number":"{1}","position":{1},)"
        R"("length":{2},"artist-credit":[{3}],"recording":{{"id":"b{0:07}-2222-4222-8222-{1:012}","title":"Track {1}",)"
        R"("length":{2},"video":false,"disambiguation":"","isrcs":["ISXX1010{1:04}"],"first-release-date":"2001-05-07"}}}})",
        i, t, 180000 + t, credit(t));
  }
  // fmt doesn't scan inserted arguments again, so the single braces in the credits and `tracks`
  // need no doubling.
  return fmt::format(
      R"({{"id":"e{0:07}-0000-4000-8000-000000000001","title":"Release {0}","status":"Official","status-id":"4e30",)"
      R"("date":"2001-05-07","country":"IS","barcode":"5099750012345","quality":"normal","packaging":"Jewel Case",)"
      R"("text-representation":{{"language":"isl","script":"Latn"}},"artist-credit":[{1},{2}],)"
      R"("label-info":[{{"catalog-number":"BR-{0}","label":{{"id":"l1","name":"Bræðslan Records","label-code":null,"aliases":[]}}}}],)"
      R"("release-group":{{"id":"c{0:07}-1234-4abc-8def-0123456789ab","title":"Group","primary-type":"Album","secondary-types":[],)"
      R"("first-release-date":"2001-05-07","genres":[{{"name":"art pop","count":5,"id":"g1","disambiguation":""}}]}},)"
      R"("media":[{{"position":1,"title":"","format":"CD","format-id":"9712d52a","track-count":14,"track-offset":0,)"
      R"("discs":[{{"id":"N4J4U.QWnj94DOB0KPcMWYSGR0k-","sectors":250000,"offset-count":14,"offsets":[150,20000,40000]}}],)"
      R"("tracks":[{3}]}}],"cover-art-archive":{{"artwork":true,"count":2,"front":true,"back":true,"darkened":false}},)"
      R"("genres":[{{"name":"electronic","count":5,"id":"g2","disambiguation":""}}],"tags":[{{"name":"x","count":1}}]}})",
      i, credit(i), credit(i + 1), tracks);
}

std::string answer() {
  std::string body = R"({"id":"N4J4U.QWnj94DOB0KPcMWYSGR0k-","sectors":250000,"offset-count":14,"offsets":[150],"releases":[)";
  // The 20000 bytes of slack exceed one release, so the last one added can't carry the body past
  // `kAnswerBytes`.
  for (int i = 0; body.size() < kAnswerBytes - 20000; ++i) {
    if (i > 0) body += ',';
    body += release(i);
  }
  return body + "]}";
}

// The shortest round counts, as other load on the machine can only lengthen a round.
template <class Work>
double best_seconds(Work work) {
  double best = 1e9;
  for (int round = 0; round < kRounds; ++round) {
    const auto start = std::chrono::steady_clock::now();
    work();
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  return best;
}

}  // namespace

int main() {
  const std::string body = answer();
  std::size_t releases = 0, elements = 0;
  // The records are freed inside the timed lambda, as the parsed tree is in the reference below. A
  // failed read leaves `releases` at 0, which shows beside nlohmann's count.
  const double ours = best_seconds([&] {
    auto read = read_disc_response(body);
    if (!read) std::printf("read failed: %s\n", read.error().c_str());
    releases = read ? read->releases.size() : 0;
  });
  const double reference = best_seconds([&] { elements = nlohmann::json::parse(body)["releases"].size(); });
  std::printf("answer: %.1f MiB, %zu releases (nlohmann sees %zu)\n", static_cast<double>(body.size()) / (1 << 20), releases,
              elements);
  std::printf("read_disc_response:    %7.1f ms (best of %d)\n", ours * 1000, kRounds);
  std::printf("nlohmann::json::parse: %7.1f ms (reference, same bytes)\n", reference * 1000);
  // Below 1.0 the record reader is faster: 30 ms against 40 ms prints 0.75. The exit status
  // doesn't depend on the ratio.
  std::printf("ratio: %.2f (target <= 1.0)\n", ours / reference);
}
