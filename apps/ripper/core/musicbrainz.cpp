/*
 * Asks the MusicBrainz web service which releases fit a disc and turns the answer into album
 * records. `musicbrainz_disc_lookup` builds one URL from the table of contents; each attempt then
 * passes the pacing gate and sends it with a fresh agent. A complete answer goes through
 * `read_disc_response`, each release in it through `release_to_album`, and the results through
 * `order_candidates`. The time of the last request is shared by all lookups of the process and
 * guarded by a mutex.
 */
#include "apps/ripper/core/musicbrainz.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "apps/ripper/core/disc_id.h"
#include "apps/ripper/core/ripper_http.h"
#include "common/http_agent.h"
#include "common/text.h"

namespace sonvella::ripper {
namespace {

constexpr std::uint64_t kMaxAnswerBytes = 10ull * 1024 * 1024;
constexpr std::chrono::nanoseconds kPacing = std::chrono::milliseconds(1100);

std::string trimmed(std::string_view text) { return std::string(trim_unicode_space(text)); }

// The instant the last request of the process was let through, behind its lock.
struct LastRequest {
  std::mutex mutex;
  // Empty until the first request, which therefore leaves without a wait.
  std::optional<std::chrono::nanoseconds> at;
};

LastRequest& last_musicbrainz_request() {
  static LastRequest last;
  return last;
}

// Holds the lock for the wait, so lookups at the same time leave one after the other.
void pass_pacing_gate(const Clock& clock, const std::function<void(std::chrono::nanoseconds)>& sleep) {
  auto& last = last_musicbrainz_request();
  std::lock_guard lock(last.mutex);
  if (last.at) {
    // A clock reading earlier than the stored instant counts as no time passed, so the wait never
    // exceeds 1100 ms. If the last request left 400 ms ago, the sleep is 700 ms.
    const auto passed = std::max(clock.now() - *last.at, std::chrono::nanoseconds(0));
    if (passed < kPacing) sleep(kPacing - passed);
  }
  // The clock is read again because the sleep has moved it on; storing the earlier reading would
  // let the next request leave too soon.
  last.at = clock.now();
}

// `body` is of use only when the outcome is `answered` and `error` is empty; `answered` with an
// error is an answer that broke off.
struct Attempt {
  enum class Outcome { answered, not_found, failed } outcome = Outcome::failed;
  std::string body;
  std::string error;
};

Attempt attempt_request(HttpAgent& agent, const std::string& url) {
  Attempt attempt;
  // Kept outside the callbacks because a failed `send` gives an error and no head, yet the status
  // decides how that failure counts. It stays 0 when no head arrived, which makes the attempt
  // `failed` and open to a retry.
  int status = 0;
  auto head = agent.send(
      {.url = url, .max_body_bytes = kMaxAnswerBytes},
      [&status](const HttpResponseHead& head) {
        status = head.status;
        return true;
      },
      [&attempt, &status](std::string_view data) {
        // The body of an error status is dropped, as only the status number is reported for it.
        if (status >= 200 && status <= 299) attempt.body.append(data);
        return true;
      });
  if (!head) {
    // A success status whose body broke off or ran over is read as failed; no retry.
    attempt.error = head.error();
    attempt.outcome = status >= 200 && status <= 299 ? Attempt::Outcome::answered : Attempt::Outcome::failed;
    if (attempt.outcome == Attempt::Outcome::answered) attempt.body.clear();
    return attempt;
  }
  if (head->status == 404) attempt.outcome = Attempt::Outcome::not_found;
  else if (head->status >= 200 && head->status <= 299) attempt.outcome = Attempt::Outcome::answered;
  else attempt.error = fmt::format("status {}", head->status);
  return attempt;
}

std::vector<std::string> credit_artist_ids(const std::vector<Credit>& credits) {
  std::vector<std::string> ids;
  ids.reserve(credits.size());
  for (const auto& credit : credits) ids.push_back(credit.artist.id);
  return ids;
}

}  // namespace

// The service counts sectors from two seconds (150 sectors) before LBA 0, hence the added 150.
// Audio tracks 1 and 2 at LBA 0 and 15000, with the audio ending at 30000, give
// "1+2+30150+150+15150".
std::string musicbrainz_toc(const Toc& toc) {
  const auto audio = audio_tracks(toc);
  std::string text = fmt::format("{}+{}+{}", audio.front().get().number, audio.back().get().number, audio_end_lba(toc) + 150);
  for (const TocEntry& track : audio) text += fmt::format("+{}", track.lba + 150);
  return text;
}

// Both the id and the table of contents are sent, since the service can match on the latter when
// it doesn't know the id. That is why `release_to_album` has to tell exact matches from close
// ones.
std::string musicbrainz_disc_url(std::string_view base, const Toc& toc) {
  return fmt::format("{}/discid/{}?toc={}&cdstubs=no&inc=artist-credits+labels+recordings+release-groups+isrcs+genres&fmt=json",
                     base, musicbrainz_disc_id(toc), musicbrainz_toc(toc));
}

// Join phrases bring their own spaces: "A" with " & ", then "B" with an empty phrase, gives "A &
// B".
std::string artist_credit_text(const std::vector<Credit>& credits) {
  std::string text;
  for (const auto& credit : credits) {
    text += credit.name;
    text += credit.joinphrase;
  }
  return trimmed(text);
}

std::optional<std::string> non_empty_trimmed(std::optional<std::string> text) {
  if (!text) return std::nullopt;
  std::string value = trimmed(*text);
  if (value.empty()) return std::nullopt;
  return value;
}

std::string title_case_genre(std::string_view genre) {
  const icu::UnicodeString text = icu::UnicodeString::fromUTF8(icu::StringPiece(genre.data(), static_cast<int32_t>(genre.size())));
  icu::UnicodeString out;
  bool word_start = true;
  for (int32_t i = 0; i < text.length();) {
    const UChar32 c = text.char32At(i);
    // Steps by whole code points, as a character outside the basic plane takes two UTF-16 units
    // that must stay together.
    i += U16_LENGTH(c);
    // Letters within a word keep their case and "&" starts no word, so "hip-hop/r&b" becomes
    // "Hip-Hop/R&b". A digit uses up the word start: "80s pop" becomes "80s Pop".
    if (word_start && u_isUAlphabetic(c)) {
      // A string is used because an upper-case form can be longer than its letter, as with "ß" and
      // "SS".
      icu::UnicodeString upper(c);
      upper.toUpper(icu::Locale::getRoot());
      out += upper;
    } else {
      out.append(c);
    }
    word_start = u_isUWhiteSpace(c) || c == '-' || c == '/';
  }
  std::string result;
  out.toUTF8String(result);
  return result;
}

std::optional<std::string> pick_genre(const Release& release) {
  const Genre* winner = nullptr;
  const auto consider = [&winner](const std::vector<Genre>& genres) {
    for (const auto& genre : genres) {
      if (trim_unicode_space(genre.name).empty()) continue;
      // The comparison is strict, so "rock" with 3 from the release holds against "pop" with 3
      // from its group, while a 4 would replace it. `winner` points into `release`, which must
      // stay unchanged until the name is read.
      if (!winner || genre.count > winner->count) winner = &genre;
    }
  };
  consider(release.genres);
  if (release.release_group) consider(release.release_group->genres);
  if (!winner) return std::nullopt;
  return title_case_genre(trim_unicode_space(winner->name));
}

// Looks for a medium that lists this disc's id, then settles for the first CD-like one with the
// right number of tracks. The release is taken by value because its track titles and ids are moved
// into the result.
std::optional<Candidate> release_to_album(Release release, const Toc& toc, const std::string& disc_id) {
  const auto audio = audio_tracks(toc);
  const std::size_t n = audio.size();
  if (release.media.empty()) return std::nullopt;
  std::optional<std::size_t> chosen;
  bool exact = false;
  for (std::size_t i = 0; i < release.media.size() && !chosen; ++i)
    for (const auto& disc : release.media[i].discs)
      if (disc.id == disc_id) {
        chosen = i;
        exact = true;
        break;
      }
  // An id match with a different track count rejects the whole release without trying its other
  // media. Both ways of choosing thus ensure `n` tracks, which the indexing in the last loop
  // relies on.
  if (chosen && release.media[*chosen].tracks.size() != n) return std::nullopt;
  if (!chosen) {
    for (std::size_t i = 0; i < release.media.size(); ++i) {
      const auto& medium = release.media[i];
      // A medium without a format is accepted. The text search also takes "Enhanced CD" and
      // "Hybrid SACD", but not "DVD" or "Vinyl".
      if (medium.tracks.size() == n && (!medium.format || medium.format->find("CD") != std::string::npos)) {
        chosen = i;
        break;
      }
    }
    if (!chosen) return std::nullopt;
  }
  Medium& medium = release.media[*chosen];

  AlbumMeta album;
  album.source = "musicbrainz";
  album.close = !exact;
  album.releaseId = release.id;
  if (release.release_group) album.releaseGroupId = release.release_group->id;
  album.title = release.title;
  album.artist = artist_credit_text(release.artist_credit);
  // A sort name belongs to one artist, so a joint credit leaves the field unset.
  if (release.artist_credit.size() == 1) album.artistSort = release.artist_credit.front().artist.sort_name;
  album.artistIds = credit_artist_ids(release.artist_credit);
  album.date = non_empty_trimmed(release.date);
  if (release.release_group) album.originalDate = non_empty_trimmed(release.release_group->first_release_date);
  album.country = non_empty_trimmed(release.country);
  album.genre = pick_genre(release);
  for (const auto& info : release.label_info)
    if (info.label) {
      album.label = info.label->name;
      break;
    }
  // Searched separately from the label, so the two can come from different entries: a first entry
  // with only a label and a second with only a number fill both fields.
  for (const auto& info : release.label_info)
    if (auto number = non_empty_trimmed(info.catalog_number)) {
      album.catalogNumber = std::move(number);
      break;
    }
  album.barcode = non_empty_trimmed(release.barcode);
  album.status = non_empty_trimmed(release.status);
  // Without a stated position, the place in the list counts from 1, so the second medium becomes
  // disc 2.
  album.discNumber = medium.position ? *medium.position : static_cast<std::uint32_t>(*chosen + 1);
  album.discTotal = static_cast<std::uint32_t>(release.media.size());
  album.discTitle = non_empty_trimmed(medium.title);
  album.discId = disc_id;
  album.hasCover = release.cover_art_archive && release.cover_art_archive->front;
  for (std::size_t k = 0; k < n; ++k) {
    MbTrack& track = medium.tracks[k];
    TrackMeta meta;
    // The number comes from the disc itself and the rest from the track at the same place in the
    // medium; if the disc's audio starts at track 2, the first entry is numbered 2.
    meta.number = audio[k].get().number;
    meta.title = std::move(track.title);
    // A track without a credit of its own is credited as its release is.
    const auto& credit = track.artist_credit.empty() ? release.artist_credit : track.artist_credit;
    meta.artist = artist_credit_text(credit);
    meta.artistIds = credit_artist_ids(credit);
    if (track.recording) {
      meta.recordingId = track.recording->id;
      if (!track.recording->isrcs.empty()) meta.isrc = track.recording->isrcs.front();
    }
    meta.trackId = std::move(track.id);
    album.tracks.push_back(std::move(meta));
  }
  return Candidate{exact, std::move(album)};
}

std::vector<AlbumMeta> order_candidates(std::vector<Candidate> candidates) {
  std::stable_partition(candidates.begin(), candidates.end(), [](const Candidate& c) { return c.exact; });
  std::vector<AlbumMeta> albums;
  albums.reserve(candidates.size());
  for (auto& candidate : candidates) albums.push_back(std::move(candidate.album));
  return albums;
}

MusicBrainzOptions default_musicbrainz_options() { return {.base = lookup_addresses().musicbrainz}; }

std::expected<std::vector<AlbumMeta>, std::string> musicbrainz_disc_lookup(const Toc& toc,
                                                                           const MusicBrainzOptions& options) {
  const Clock& clock = options.clock ? *options.clock : steady_clock();
  const auto sleep = options.sleep ? options.sleep : [](std::chrono::nanoseconds time) { std::this_thread::sleep_for(time); };
  const std::string disc_id = musicbrainz_disc_id(toc);
  const std::string url = musicbrainz_disc_url(options.base, toc);
  std::string last_error;
  for (int attempt_number = 1; attempt_number <= 3; ++attempt_number) {
    // Retries pass the gate too, because another lookup may have sent a request during the wait
    // between attempts.
    pass_pacing_gate(clock, sleep);
    auto agent = options.make_agent ? options.make_agent() : ripper_agent();
    Attempt attempt = attempt_request(*agent, url);
    // A 404 is a valid answer, the disc being unknown, so it gives an empty list at once and isn't
    // retried.
    if (attempt.outcome == Attempt::Outcome::not_found) return std::vector<AlbumMeta>{};
    if (attempt.outcome == Attempt::Outcome::answered) {
      // Tested before parsing, as the body of a broken-off answer has been cleared and `error`
      // holds the real cause.
      if (!attempt.error.empty()) return std::unexpected(attempt.error);
      auto response = read_disc_response(attempt.body);
      if (!response) return std::unexpected(response.error());
      std::vector<Candidate> candidates;
      for (auto& release : response->releases)
        if (auto candidate = release_to_album(std::move(release), toc, disc_id)) candidates.push_back(std::move(*candidate));
      return order_candidates(std::move(candidates));
    }
    last_error = std::move(attempt.error);
    // The waits are 2 s after the first failure and 4 s after the second; after the third there is
    // nothing left to wait for.
    if (attempt_number < 3) sleep(std::chrono::seconds(2 * attempt_number));
  }
  return std::unexpected(last_error);
}

}  // namespace sonvella::ripper
