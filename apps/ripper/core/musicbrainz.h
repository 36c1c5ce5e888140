// The MusicBrainz disc lookup: the disc-id request built from the table of contents, every request
// of the process paced 1.1 s apart, up to three attempts, the answer read into records and each
// fitting release turned into an album candidate (exact matches first).
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "apps/ripper/core/album_meta.h"
#include "apps/ripper/core/drive/clock.h"
#include "apps/ripper/core/drive/toc.h"
#include "apps/ripper/core/musicbrainz_records.h"

namespace sonvella {
class HttpAgent;
}

namespace sonvella::ripper {

// First and last audio track numbers, audio_end_lba + 150, then each audio track's lba + 150,
// joined with "+". The Toc must hold an audio track.
std::string musicbrainz_toc(const Toc& toc);

// "{base}/discid/{id}?toc={toc}&cdstubs=no&inc=artist-credits+labels+recordings+release-groups+isrcs+genres&fmt=json".
std::string musicbrainz_disc_url(std::string_view base, const Toc& toc);

// Candidates (pure; any thread).
struct Candidate {
  bool exact = false;
  AlbumMeta album;
};
// Each credit's name and join phrase run together, trimmed of white space.
std::string artist_credit_text(const std::vector<Credit>& credits);
// Trimmed; empty gives none.
std::optional<std::string> non_empty_trimmed(std::optional<std::string> text);
// Upper case (full mapping) for each letter at the start, after white space, "-" or "/".
std::string title_case_genre(std::string_view genre);
// The release's genres, then its group's: the highest count among non-blank names, first on ties.
std::optional<std::string> pick_genre(const Release& release);
// The candidate of one release for this disc, or none when no medium fits.
std::optional<Candidate> release_to_album(Release release, const Toc& toc, const std::string& disc_id);
// Exact candidates first, each kind in the answer's order.
std::vector<AlbumMeta> order_candidates(std::vector<Candidate> candidates);

// What a lookup uses of the outside world; tests give their own.
struct MusicBrainzOptions {
  std::string base;                 // the web service's root, ".../ws/2"
  const Clock* clock = nullptr;     // none: the steady clock
  std::function<void(std::chrono::nanoseconds)> sleep;  // none: the thread sleeps for real
  std::function<std::unique_ptr<HttpAgent>()> make_agent;  // none: `ripper_agent`
};
// The options of the running program: the address of `lookup_addresses`, real time, real agents.
MusicBrainzOptions default_musicbrainz_options();

// The candidates of the disc (possibly none: 404, or no release fits) or why the lookup failed
// (transport failure or another status three times; an answer over 10 MiB or that doesn't read).
// Blocking: the pacing wait, up to three requests and the waits of 2 s and 4 s between them.
// Any thread; lookups at the same time pass the process-wide pacing gate one after the other.
std::expected<std::vector<AlbumMeta>, std::string> musicbrainz_disc_lookup(const Toc& toc,
                                                                           const MusicBrainzOptions& options);

}  // namespace sonvella::ripper
