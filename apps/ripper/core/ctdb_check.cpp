/*
 * Compares a disc's first read with the track CRCs of its database entries and decides which
 * tracks need reading again. For each planned track the CRC of a window is tried at every sample
 * shift, the matches are weighed by the entries' confidence, and one shift is chosen for the whole
 * disc. Settling a track then cuts its audio out of the first read at that shift, or reads it
 * again from the drive and compares once more. Positions are in samples of 4 bytes, and a first
 * read begins kFirstReadMargin samples before its track, so that negative shifts stay inside it.
 */
#include "apps/ripper/core/ctdb_check.h"

#include <algorithm>
#include <limits>

#include "apps/ripper/core/crc32.h"

namespace sonvella::ripper {
namespace {

constexpr std::int64_t kFrameBytes = 4;
constexpr std::int64_t kEdgeSamples = 5880;  // 10 sectors
// One track whose summed confidence reaches this is enough to mark the whole check as trusted.
constexpr std::uint64_t kTrustedSum = 3;

// Answers how far the last track's window end moves back: 5,880 samples plus whatever exceeds a
// multiple of 5,880. For 1,000,000 samples the remainder is 400 and the result -6,280, and 993,720
// is 169 times 5,880. The second modulo keeps the remainder from going negative.
std::int64_t end_adjustment(std::int64_t audio_length) {
  const std::int64_t remainder = ((audio_length % kEdgeSamples) + kEdgeSamples) % kEdgeSamples;
  return -(kEdgeSamples + remainder);
}

std::uint32_t saturate32(std::uint64_t value) {
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(value, std::numeric_limits<std::uint32_t>::max()));
}

// The summed confidence of the entries whose CRC for the track at `index` is `crc`.
std::uint64_t agreeing_confidence(std::span<const CtdbEntry> entries, std::uint64_t index, std::uint32_t crc) {
  // Summed in 64 bits because several 32-bit confidences can exceed 32 bits. Index counts from 1;
  // for 0, index - 1 wraps to the largest value and no list is long enough to match.
  std::uint64_t sum = 0;
  for (const CtdbEntry& entry : entries)
    if (entry.trackcrcs.size() > index - 1 && entry.trackcrcs[index - 1] == crc) sum += entry.confidence;
  return sum;
}

// Cuts out [from, to), both in samples. The bounds are not checked, so callers must keep 0 <= from
// <= to within the bytes.
std::span<const std::uint8_t> samples(std::span<const std::uint8_t> bytes, std::int64_t from, std::int64_t to) {
  return bytes.subspan(static_cast<std::size_t>(from * kFrameBytes), static_cast<std::size_t>((to - from) * kFrameBytes));
}

// The window at shift s covers first-read samples [begin + s + 2940, end + s + 2940).
void direct_matches(std::span<const std::uint8_t> read, CtdbWindow w, const std::vector<std::uint32_t>& expected,
                    std::vector<CtdbMatch>& matches) {
  // Sums the whole window afresh for each shift, so the cost is the window length times the number
  // of shifts. `expected` must be sorted for the binary search, and the matches come out in
  // ascending shift.
  for (std::int64_t s = -kMaxShift; s <= kMaxShift; ++s) {
    const std::uint32_t crc = crc32_of(samples(read, w.begin + s + kFirstReadMargin, w.end + s + kFirstReadMargin));
    if (std::binary_search(expected.begin(), expected.end(), crc)) matches.push_back({s, crc});
  }
}

// Combiners for appending 1 to 5,879 samples, the lengths of every prefix and suffix; built once.
const std::vector<Crc32Combiner>& sample_combiners() {
  // Element m stands for m samples, or 4m bytes; element 0 exists so that the index equals the
  // length.
  static const std::vector<Crc32Combiner> combiners = [] {
    std::vector<Crc32Combiner> table;
    table.reserve(static_cast<std::size_t>(2 * kMaxShift + 2));
    for (std::int64_t samples = 0; samples <= 2 * kMaxShift + 1; ++samples)
      table.emplace_back(static_cast<std::uint64_t>(samples * kFrameBytes));
    return table;
  }();
  return combiners;
}

// The middle common to every shift is summed once; each shift then adds a prefix and a suffix.
void combined_matches(std::span<const std::uint8_t> read, CtdbWindow w, const std::vector<std::uint32_t>& expected,
                      std::vector<CtdbMatch>& matches) {
  // In first-read samples: the middle is [begin + 5880, end), the prefix of shift s is
  // [begin + s + 2940, begin + 5880), the suffix is [end, end + s + 2940).
  const std::int64_t middle_begin = w.begin + 2 * kFirstReadMargin;
  // Shifts run from -2,939 to 2,939. At the highest the window starts one sample before the
  // middle, and at the lowest it ends one sample after it, so prefix and suffix are never empty.
  const std::int64_t middle_end = w.end;
  const std::uint32_t middle = crc32_of(samples(read, middle_begin, middle_end));
  // The middle's length is the same for every shift, so one operator serves them all.
  const Crc32Combiner after_middle(static_cast<std::uint64_t>((middle_end - middle_begin) * kFrameBytes));

  const auto& append = sample_combiners();  // append[m] appends m samples

  const std::size_t shifts = static_cast<std::size_t>(2 * kMaxShift + 1);
  std::vector<std::uint32_t> prefixes(shifts);
  std::size_t prefix_samples = 0;
  std::uint32_t prefix = 0;
  // Runs from the highest shift down because the prefix then grows by one sample at its front. A
  // running CRC can only be extended at its end, so the new sample is summed alone and joined with
  // the sum of the samples after it.
  for (std::int64_t s = kMaxShift; s >= -kMaxShift; --s) {
    const std::int64_t sample = w.begin + s + kFirstReadMargin;
    const std::uint32_t one = crc32_of(samples(read, sample, sample + 1));
    // prefix_samples is still the length of the old prefix here, the second part of the join, so
    // it must be raised only afterwards.
    prefix = prefix_samples == 0 ? one : append[prefix_samples].combine(one, prefix);
    ++prefix_samples;
    // From here on the slot for shift s holds the sum of prefix and middle together.
    prefixes[static_cast<std::size_t>(s + kMaxShift)] = after_middle.combine(prefix, middle);
  }

  Crc32 suffix;
  // Runs upwards because the suffix grows at its end, which a streaming sum can follow: the first
  // round adds the sample at middle_end, and each later one the next sample.
  for (std::int64_t s = -kMaxShift; s <= kMaxShift; ++s) {
    const std::int64_t sample = middle_end + s + kFirstReadMargin - 1;
    suffix.update(samples(read, sample, sample + 1));
    const auto suffix_samples = static_cast<std::size_t>(s + kFirstReadMargin);
    // Joins prefix and middle with a suffix of s + 2,940 samples, which gives the same CRC as
    // summing the shifted window directly.
    const std::uint32_t crc = append[suffix_samples].combine(prefixes[static_cast<std::size_t>(s + kMaxShift)], suffix.value());
    if (std::binary_search(expected.begin(), expected.end(), crc)) matches.push_back({s, crc});
  }
}

}  // namespace

// The window is counted from the track's start. The first track leaves out its first 5,880 samples
// and the last one its end; a sole track does both, so with 1,000,000 samples of track and audio
// it gets [5,880, 993,720). A short track can end up with its end before its begin.
CtdbWindow ctdb_window(const CtdbDisc& disc, const PlannedTrack& track) {
  const std::int64_t length = track.end - track.start;
  CtdbWindow window{.begin = track.index == 1 ? kEdgeSamples : 0, .end = length};
  if (track.index == disc.audioTracks) window.end = length + end_adjustment(disc.audioLength);
  return window;
}

// Keeps entry order and duplicates. Entries whose list is empty or too short for the index add
// nothing.
std::vector<std::uint32_t> expected_track_crcs(std::span<const CtdbEntry> entries, std::uint64_t index) {
  std::vector<std::uint32_t> crcs;
  for (const CtdbEntry& entry : entries)
    if (index >= 1 && entry.trackcrcs.size() > index - 1) crcs.push_back(entry.trackcrcs[index - 1]);
  return crcs;
}

std::vector<CtdbMatch> find_ctdb_matches(std::span<const std::uint8_t> first_read, CtdbWindow window,
                                         std::span<const std::uint32_t> expected, MatchMethod method) {
  std::vector<CtdbMatch> matches;
  if (window.empty() || expected.empty()) return matches;
  // The first read must reach the window at every shift; a shorter one cannot match.
  const std::int64_t needed = (window.end + kMaxShift + kFirstReadMargin) * kFrameBytes;
  // At the lowest shift the window starts at sample begin + 1 of the read, so a begin of 0 or more
  // stays inside it.
  if (window.begin < 0 || static_cast<std::int64_t>(first_read.size()) < needed) return matches;

  std::vector<std::uint32_t> sorted(expected.begin(), expected.end());
  std::sort(sorted.begin(), sorted.end());
  // Only a window of more than 5,880 samples leaves a middle for the combined method; a shorter
  // one is summed directly even when that method was asked for.
  const bool long_window = window.end - window.begin > kEdgeSamples;
  if (method == MatchMethod::combined || (method == MatchMethod::automatic && long_window)) {
    if (long_window) {
      combined_matches(first_read, window, sorted, matches);
      return matches;
    }
  }
  direct_matches(first_read, window, sorted, matches);
  return matches;
}

std::optional<ChosenShift> choose_ctdb_shift(std::span<const CtdbEntry> entries,
                                             const std::map<std::uint64_t, std::vector<CtdbMatch>>& matches) {
  // Each shift collects the confidence of its matches over all tracks, so a shift that fits many
  // tracks outweighs one that fits a single track by chance.
  std::map<std::int64_t, std::uint64_t> scores;
  for (const auto& [index, track_matches] : matches)
    for (const CtdbMatch& match : track_matches) scores[match.shift] += agreeing_confidence(entries, index, match.crc);
  if (scores.empty()) return std::nullopt;

  auto better = [](const std::pair<const std::int64_t, std::uint64_t>& a,
                   const std::pair<const std::int64_t, std::uint64_t>& b) {
    if (a.second != b.second) return a.second > b.second;
    if (std::abs(a.first) != std::abs(b.first)) return std::abs(a.first) > std::abs(b.first);
    return a.first > b.first;
  };
  // `better` orders the greater score first, so the minimum under it is a shift with the highest
  // score.
  const auto best = std::min_element(scores.begin(), scores.end(), better);

  ChosenShift chosen{.shift = best->first};
  for (const auto& [index, track_matches] : matches) {
    const auto at_shift = std::find_if(track_matches.begin(), track_matches.end(),
                                       [&](const CtdbMatch& m) { return m.shift == chosen.shift; });
    // Every track in `matches` gets a key, with 0 when it has no match at the chosen shift, even
    // if it matched at another.
    chosen.trackSums[index] =
        at_shift == track_matches.end() ? 0 : saturate32(agreeing_confidence(entries, index, at_shift->crc));
  }
  return chosen;
}

std::vector<CtdbMatch> first_read_matches(const PlannedTrack& track, const CtdbDisc& disc,
                                          std::span<const std::uint8_t> first_read) {
  const auto expected = expected_track_crcs(disc.entries, track.index);
  if (expected.empty()) return {};
  return find_ctdb_matches(first_read, ctdb_window(disc, track), expected);
}

// Maps are keyed by the track's index, while the recheck list holds its number; the two must not
// be mixed up.
CtdbCheck decide_ctdb_check(std::span<const PlannedTrack> plan, const CtdbDisc& disc,
                            const std::map<std::uint64_t, std::vector<CtdbMatch>>& matches) {
  CtdbCheck check{.offset = disc.readOffset};
  auto reread_everything = [&plan](CtdbCheck& result) {
    result.rereadAll = true;
    result.recheck.clear();
    for (const PlannedTrack& track : plan) result.recheck.push_back(track.number);
    return result;
  };
  if (disc.entries.empty()) return reread_everything(check);
  // Every planned track takes part, matched or not.
  std::map<std::uint64_t, std::vector<CtdbMatch>> planned;
  for (const PlannedTrack& track : plan) {
    const auto found = matches.find(track.index);
    planned[track.index] = found == matches.end() ? std::vector<CtdbMatch>{} : found->second;
  }
  const auto chosen = choose_ctdb_shift(disc.entries, planned);
  // Without any match there is no shift to correct by, so the offset stays the drive's own and
  // every planned track is listed.
  if (!chosen) return reread_everything(check);
  check.shift = chosen->shift;
  // The shift is added to the read offset, so later reads need no further shifting: an offset of 6
  // and a shift of 12 give 18.
  check.offset = static_cast<std::int32_t>(disc.readOffset + chosen->shift);
  check.trackSums = chosen->trackSums;
  check.rereadAll = false;
  for (const PlannedTrack& track : plan) {
    // The key is present because every planned index was put into `planned`, with an empty list
    // where nothing matched.
    const std::uint32_t sum = check.trackSums[track.index];
    check.trusted = check.trusted || sum >= kTrustedSum;
    if (sum == 0) check.recheck.push_back(track.number);
  }
  return check;
}

std::expected<CtdbCheck, IoError> run_ctdb_check(std::span<const PlannedTrack> plan, const CtdbDisc& disc,
                                                 const FirstReadSource& first_reads) {
  std::map<std::uint64_t, std::vector<CtdbMatch>> matches;
  if (!disc.entries.empty()) {
    for (const PlannedTrack& track : plan) {
      // A track without a CRC in any entry could not match, so its first read is not requested;
      // the decision then counts it as unmatched. A failed read ends the whole check with its
      // error.
      if (expected_track_crcs(disc.entries, track.index).empty()) continue;
      auto read = first_reads(track);
      if (!read) return std::unexpected(std::move(read.error()));
      matches[track.index] = first_read_matches(track, disc, *read);
    }
  }
  return decide_ctdb_check(plan, disc, matches);
}

namespace {

// The database's confidence in the first read at the chosen shift, when it settles the track.
std::optional<std::uint32_t> verified_sum(const PlannedTrack& track, const CtdbCheck& check) {
  const auto sum = check.trackSums.find(track.index);
  if (check.rereadAll || sum == check.trackSums.end() || sum->second == 0) return std::nullopt;
  return sum->second;
}

}  // namespace

std::optional<SettledTrack> settle_verified_audio(const PlannedTrack& track, std::vector<std::uint8_t>&& first_read,
                                                  const CtdbCheck& check) {
  // Without a verified sum the function returns before touching `first_read`, so the caller's
  // buffer is still whole.
  const auto sum = verified_sum(track, check);
  if (!sum) return std::nullopt;
  const std::int64_t length = track.end - track.start;
  const auto from = static_cast<std::size_t>((check.shift.value_or(0) + kFirstReadMargin) * kFrameBytes);
  const auto to = from + static_cast<std::size_t>(length * kFrameBytes);
  SettledTrack settled;
  // Cuts the tail and then the front within the same buffer, which avoids a second copy of the
  // track. The tail must go first, since `to` counts from the untrimmed start.
  first_read.resize(to);
  first_read.erase(first_read.begin(), first_read.begin() + static_cast<std::ptrdiff_t>(from));
  settled.audio = std::move(first_read);
  settled.outcome = Verified{*sum};
  return settled;
}

std::optional<SettledTrack> settle_track_audio(const PlannedTrack& track, std::vector<std::uint8_t>&& first_read,
                                               const CtdbDisc& disc, const CtdbCheck& check, CdDrive& drive,
                                               std::int64_t disc_end, const ReadProgress& progress,
                                               const Clock& clock) {
  // The buffer is given up only when the first read settles the track; otherwise it is lent as a
  // span, because the new read still needs it.
  if (verified_sum(track, check)) return settle_verified_audio(track, std::move(first_read), check);
  return settle_track_audio(track, std::span<const std::uint8_t>(first_read), disc, check, drive, disc_end, progress,
                            clock);
}

std::optional<SettledTrack> settle_track_audio(const PlannedTrack& track, std::span<const std::uint8_t> first_read,
                                               const CtdbDisc& disc, const CtdbCheck& check, CdDrive& drive,
                                               std::int64_t disc_end, const ReadProgress& progress,
                                               const Clock& clock) {
  const std::int64_t length = track.end - track.start;
  const std::int64_t shift = check.shift.value_or(0);
  const auto slice = samples(first_read, shift + kFirstReadMargin, shift + kFirstReadMargin + length);

  SettledTrack settled;
  if (const auto sum = verified_sum(track, check)) {
    settled.audio.assign(slice.begin(), slice.end());
    settled.outcome = Verified{*sum};
    return settled;
  }

  // check.offset already includes the shift at which `slice` was cut, so both describe the same
  // samples of the track.
  const ReadRange range{.start = track.start, .end = track.end, .discEnd = disc_end, .offset = check.offset, .reads = 2};
  auto read = secure_read(drive, range, slice, progress, clock);
  if (!read) {
    // A stop yields no track at all, while any other failure keeps the first read's audio as
    // unchecked.
    if (read.error() == ReadStop::Stop) return std::nullopt;
    settled.audio.assign(slice.begin(), slice.end());
    settled.outcome = Unchecked{};
    return settled;
  }

  // The same window as the database's, on the audio as now read.
  const bool first = track.index == 1;
  const bool last = track.index == disc.audioTracks;
  // On a short track begin is held to the length and end to begin, so the range is never reversed:
  // a sole track of 4,000 samples gives the empty range [4,000, 4,000).
  const std::int64_t begin = first ? std::min(length, kEdgeSamples) : 0;
  const std::int64_t end = last ? std::max(length + end_adjustment(disc.audioLength), begin) : length;
  const std::uint32_t crc = crc32_of(samples(read->bytes, begin, end));
  const std::uint32_t matches = saturate32(agreeing_confidence(disc.entries, track.index, crc));
  // Agreement with the database is tested first, so a track with suspicious sectors still counts
  // as verified when its CRC is known.
  if (matches > 0)
    settled.outcome = Verified{matches};
  else if (!read->suspicious.empty() || !read->unreadable.empty())
    settled.outcome = Problems{};
  else
    settled.outcome = ReadTwice{};
  // The sector lists are moved out only now, because the outcome above depends on whether they are
  // empty.
  settled.stats = {.fixedSectors = read->fixed, .suspiciousSectors = std::move(read->suspicious),
                   .unreadableSectors = std::move(read->unreadable), .rereads = read->rereads};
  settled.audio = std::move(read->bytes);
  return settled;
}

}  // namespace sonvella::ripper
