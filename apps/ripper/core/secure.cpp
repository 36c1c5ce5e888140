/*
 * Reads a range of CD audio and repeats the doubtful parts until enough copies agree.
 * `SecureReader::run` fills one buffer from a first pass or from bytes the caller already has,
 * marks sectors that fail or differ in a compare pass, collects their copies as votes, rereads the
 * unsettled ones, and puts the winning copies back into the buffer. The passes share one retry
 * budget, and the progress callback can end them early. `votes_` goes by position in `doubtful_`,
 * so that list must be complete and sorted before votes are gathered.
 */
#include "apps/ripper/core/secure.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>

#include "apps/ripper/core/large_buffer.h"

namespace sonvella::ripper {
namespace {

constexpr std::int64_t kBatchSectors = 26;
constexpr std::size_t kBatchBytes = kBatchSectors * kSectorBytes;  // 61,152
constexpr std::int64_t kSeekDistance = 3000;
constexpr int kRereadPasses = 16;
// The first four passes run however many sectors are pending; from pass index 4 on, more than 75
// left ends the rereading.
constexpr int kDamagedFromPass = 4;
constexpr std::size_t kDamagedPending = 75;
constexpr std::uint64_t kSettledCount = 3;

// Built-in division rounds toward zero, but a negative offset can put a range before sector 0.
// Frame -6 belongs to sector -1, while -6 / 588 gives 0.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  const std::int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// One read timed against the budget: only a failure is charged.
bool timed_read(CdDrive& drive, std::int64_t lba, std::span<std::uint8_t> buffer, ReadBudget& budget,
                const Clock& clock) {
  const auto before = clock.now();
  if (drive.read_cdda_sectors(lba, buffer)) return true;
  budget.spent += clock.now() - before;
  return false;
}

bool contains_sorted(const std::vector<std::int64_t>& sorted, std::int64_t value) {
  return std::binary_search(sorted.begin(), sorted.end(), value);
}

// A run of consecutive pending sectors read with one request.
struct Run {
  std::int64_t start;
  std::int64_t length;
};

// Needs ascending input. Pending sectors 100, 101, 102 and 200 become {100, 3} and {200, 1}; a run
// stops at 26 sectors because the scratch buffer in `reread_passes` holds one batch.
std::vector<Run> cut_into_runs(const std::vector<std::int64_t>& pending) {
  std::vector<Run> runs;
  for (std::int64_t sector : pending) {
    if (!runs.empty() && runs.back().length < kBatchSectors && sector == runs.back().start + runs.back().length)
      ++runs.back().length;
    else
      runs.push_back({sector, 1});
  }
  return runs;
}

// The working state of one secure_read call.
class SecureReader {
 public:
  SecureReader(CdDrive& drive, const ReadRange& range, const ReadProgress& progress, const Clock& clock,
               std::vector<std::uint8_t>&& buffer = {})
      : drive_(drive), range_(range), progress_(progress), clock_(clock), buffer_(std::move(buffer)) {
    // `first_` and `last_` bound the whole sectors that cover the shifted range, the end not
    // included; `r0_` and `r1_` are the range's byte positions inside them. Frames 0 to 588 with
    // offset +6 give sectors 0 to 2, `r0_` 24 and `r1_` 2376; offset -6 gives sectors -1 to 1,
    // `r0_` 2328 and `r1_` 4680.
    first_ = floor_div(range.start + range.offset, kSectorFrames);
    last_ = floor_div(range.end + range.offset + kSectorFrames - 1, kSectorFrames);
    r0_ = static_cast<std::size_t>((range.start + range.offset) * 4 - first_ * std::int64_t{kSectorBytes});
    r1_ = r0_ + static_cast<std::size_t>(range.end - range.start) * 4;
    // Sectors before 0 or from `discEnd` on are not asked of the drive; their place in the buffer
    // stays zero, which is silence.
    read_start_ = std::max<std::int64_t>(first_, 0);
    read_end_ = std::min(last_, range.discEnd);
    sectors_ = std::max<std::int64_t>(read_end_ - read_start_, 0);
  }

  std::expected<SecureRead, ReadStop> run(std::optional<std::span<const std::uint8_t>> first_read) {
    const auto bytes = static_cast<std::size_t>(last_ - first_) * kSectorBytes;
    reserve_large(buffer_, bytes);
    buffer_.assign(bytes, 0);
    const bool compare = first_read.has_value() || range_.reads >= 2;
    total_ = (range_.reads >= 2 && !first_read) ? static_cast<std::uint64_t>(sectors_) * range_.reads
                                                : static_cast<std::uint64_t>(sectors_);
    if (first_read) {
      // The caller's bytes cover only the range, so the outer parts of the first and last sectors
      // stay zero; the compare pass must leave those parts out.
      std::memcpy(buffer_.data() + r0_, first_read->data(), std::min(first_read->size(), r1_ - r0_));
    } else if (auto stop = first_pass()) {
      return std::unexpected(*stop);
    }
    if (compare && read_start_ < read_end_)
      if (auto stop = compare_pass()) return std::unexpected(*stop);

    // Failures of the first pass were added before the differences of the second, so the list can
    // be out of order here, and `votes_of` finds its slot by binary search.
    std::sort(doubtful_.begin(), doubtful_.end());
    doubtful_.erase(std::unique(doubtful_.begin(), doubtful_.end()), doubtful_.end());
    gather_votes();
    if (auto stop = reread_passes()) return std::unexpected(*stop);
    return outcome();
  }

 private:
  std::span<std::uint8_t> sector_in_buffer(std::int64_t sector) {
    return std::span(buffer_).subspan(static_cast<std::size_t>(sector - first_) * kSectorBytes, kSectorBytes);
  }

  std::optional<ReadStop> report(ReadProgressKind kind, std::uint64_t done, std::uint64_t total) {
    const std::uint8_t answer = progress_ ? progress_(kind, done, total) : 0;
    if (answer == 0) return std::nullopt;
    return answer == 1 ? ReadStop::Stop : ReadStop::Skip;
  }

  std::optional<ReadStop> first_pass() {
    std::uint64_t done = 0;
    for (std::int64_t position = read_start_; position < read_end_;) {
      const std::int64_t k = std::min(kBatchSectors, read_end_ - position);
      auto batch = std::span(buffer_).subspan(static_cast<std::size_t>(position - first_) * kSectorBytes,
                                              static_cast<std::size_t>(k) * kSectorBytes);
      if (!timed_read(drive_, position, batch, budget_, clock_)) {
        // One bad sector can fail the whole batch, so each is tried alone. Once the budget is
        // spent, the batch's remaining sectors are zeroed and marked without a read; later batches
        // still get their one attempt.
        for (std::int64_t i = 0; i < k; ++i) {
          const std::int64_t sector = position + i;
          if (auto stop = report(ReadProgressKind::slow, done + static_cast<std::uint64_t>(i), total_)) return stop;
          auto place = sector_in_buffer(sector);
          const bool read = !budget_.exhausted() && timed_read(drive_, sector, place, budget_, clock_);
          if (!read) {
            std::fill(place.begin(), place.end(), std::uint8_t{0});
            doubtful_.push_back(sector);
            first_pass_failures_.push_back(sector);
          }
        }
      }
      done += static_cast<std::uint64_t>(k);
      position += k;
      if (auto stop = report(ReadProgressKind::first_pass, done, total_)) return stop;
    }
    done_ = done;
    return std::nullopt;
  }

  std::optional<ReadStop> compare_pass() {
    // Moving the head away first makes it less likely that the second read is answered from the
    // drive's cache, which would only repeat the first copy.
    seek_away(drive_, read_start_, range_.discEnd, budget_, clock_);
    std::vector<std::uint8_t> scratch(kBatchBytes, 0);
    std::uint64_t done = done_;
    for (std::int64_t position = read_start_; position < read_end_;) {
      const std::int64_t k = std::min(kBatchSectors, read_end_ - position);
      const bool read = timed_read(drive_, position, std::span(scratch).first(static_cast<std::size_t>(k) * kSectorBytes),
                                   budget_, clock_);
      for (std::int64_t i = 0; i < k; ++i) {
        const std::int64_t sector = position + i;
        if (contains_sorted(first_pass_failures_, sector)) continue;
        const std::size_t sector_begin = static_cast<std::size_t>(sector - first_) * kSectorBytes;
        // Only the part of the sector inside the range is compared. With `r0_` 24 and `r1_` 2376,
        // sector 0 is compared from byte 24 to 2352 and sector 1 over its first 24 bytes.
        const std::size_t from = std::max(r0_, sector_begin);
        const std::size_t to = std::min(sector_begin + kSectorBytes, r1_);
        if (from >= to) continue;
        if (!read) {
          doubtful_.push_back(sector);
          continue;
        }
        const std::uint8_t* fresh = scratch.data() + static_cast<std::size_t>(i) * kSectorBytes;
        if (std::memcmp(buffer_.data() + from, fresh + (from - sector_begin), to - from) == 0) continue;
        doubtful_.push_back(sector);
        if (from == sector_begin && to == sector_begin + kSectorBytes)
          second_reads_[sector].assign(fresh, fresh + kSectorBytes);
      }
      done += static_cast<std::uint64_t>(k);
      position += k;
      if (auto stop = report(ReadProgressKind::compare_pass, done, total_)) return stop;
    }
    return std::nullopt;
  }

  // The sector must be in `doubtful_`: the search returns the position where it would belong, not
  // whether it is there.
  std::vector<SectorVersion>& votes_of(std::int64_t sector) {
    const auto at = std::lower_bound(doubtful_.begin(), doubtful_.end(), sector);
    return votes_[static_cast<std::size_t>(at - doubtful_.begin())];
  }

  // A sector the first pass could not read starts with no votes, since its zeros must not count as
  // a copy. One with two differing copies starts with one vote for each, so two more reads that
  // match either copy settle it.
  void gather_votes() {
    votes_.resize(doubtful_.size());
    for (std::size_t i = 0; i < doubtful_.size(); ++i) {
      const std::int64_t sector = doubtful_[i];
      if (!contains_sorted(first_pass_failures_, sector)) {
        const auto first = sector_in_buffer(sector);
        votes_[i].push_back({std::vector<std::uint8_t>(first.begin(), first.end()), 1});
      }
      if (const auto second = second_reads_.find(sector); second != second_reads_.end()) {
        add_sector_vote(votes_[i], second->second);
        second_reads_.erase(second);
      }
    }
    second_reads_ = {};
    for (std::size_t i = 0; i < doubtful_.size(); ++i)
      if (!is_settled(votes_[i])) pending_.push_back(doubtful_[i]);
  }

  std::optional<ReadStop> reread_passes() {
    if (pending_.empty()) return std::nullopt;
    std::vector<std::uint8_t> scratch(kBatchBytes, 0);
    for (int pass = 0; pass < kRereadPasses; ++pass) {
      if (pending_.empty() || (pass >= kDamagedFromPass && pending_.size() > kDamagedPending) || budget_.exhausted())
        break;
      const auto pass_number = static_cast<std::uint64_t>(pass);
      if (auto stop = report(ReadProgressKind::reread_pass, pass_number, kRereadPasses)) return stop;
      for (const Run& run : cut_into_runs(pending_)) {
        // Running out of budget leaves the rest of the pass unread; those sectors stay pending,
        // and `outcome` judges them by the votes they have.
        if (budget_.exhausted()) break;
        seek_away(drive_, run.start, range_.discEnd, budget_, clock_);
        // Counted in sectors and before the read, so failed attempts are included.
        rereads_ += static_cast<std::uint32_t>(run.length);
        const auto run_bytes = std::span(scratch).first(static_cast<std::size_t>(run.length) * kSectorBytes);
        if (timed_read(drive_, run.start, run_bytes, budget_, clock_)) {
          for (std::int64_t i = 0; i < run.length; ++i)
            add_sector_vote(votes_of(run.start + i), run_bytes.subspan(static_cast<std::size_t>(i) * kSectorBytes, kSectorBytes));
          continue;
        }
        // A failed run gives no votes, so its sectors are tried singly; either way a sector gains
        // at most one vote in a pass.
        for (std::int64_t i = 0; i < run.length; ++i) {
          if (budget_.exhausted()) break;
          if (auto stop = report(ReadProgressKind::slow, pass_number, kRereadPasses)) return stop;
          const auto one = std::span(scratch).first(kSectorBytes);
          if (timed_read(drive_, run.start + i, one, budget_, clock_)) add_sector_vote(votes_of(run.start + i), one);
        }
      }
      retain_unsettled(pending_, [this](std::int64_t sector) -> const std::vector<SectorVersion>& {
        return votes_of(sector);
      });
    }
    return std::nullopt;
  }

  SecureRead outcome() {
    SecureRead result;
    result.rereads = rereads_;
    for (std::size_t i = 0; i < doubtful_.size(); ++i) {
      auto& versions = votes_[i];
      auto place = sector_in_buffer(doubtful_[i]);
      // Stable, so that a tie goes to the version seen first: counts 1 and 1 keep the earlier
      // copy, while 1, 3, 1 choose the second version.
      std::stable_sort(versions.begin(), versions.end(),
                       [](const SectorVersion& a, const SectorVersion& b) { return a.count > b.count; });
      if (versions.empty()) {
        std::fill(place.begin(), place.end(), std::uint8_t{0});
        result.unreadable.push_back(doubtful_[i]);
        continue;
      }
      std::copy(versions.front().bytes.begin(), versions.front().bytes.end(), place.begin());
      if (versions.front().count >= kSettledCount)
        ++result.fixed;
      else
        result.suspicious.push_back(doubtful_[i]);
    }
    votes_ = {};
    // The range is moved to the front in place, so the audio is never held twice.
    buffer_.erase(buffer_.begin() + static_cast<std::ptrdiff_t>(r1_), buffer_.end());
    // The tail was cut first because `r1_` counts from the old front of the buffer.
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(r0_));
    result.bytes = std::move(buffer_);
    return result;
  }

  CdDrive& drive_;
  const ReadRange& range_;
  const ReadProgress& progress_;
  const Clock& clock_;

  std::int64_t first_ = 0, last_ = 0;
  std::size_t r0_ = 0, r1_ = 0;
  std::int64_t read_start_ = 0, read_end_ = 0, sectors_ = 0;
  std::uint64_t total_ = 0, done_ = 0;

  std::vector<std::uint8_t> buffer_;
  ReadBudget budget_;
  std::vector<std::int64_t> doubtful_;
  std::vector<std::int64_t> first_pass_failures_;  // ascending, as the first pass finds them
  std::unordered_map<std::int64_t, std::vector<std::uint8_t>> second_reads_;
  std::vector<std::vector<SectorVersion>> votes_;  // by position in doubtful_
  std::vector<std::int64_t> pending_;
  std::uint32_t rereads_ = 0;
};

}  // namespace

std::expected<SecureRead, ReadStop> secure_read(CdDrive& drive, const ReadRange& range,
                                                std::optional<std::span<const std::uint8_t>> first_read,
                                                const ReadProgress& progress, const Clock& clock) {
  SecureReader reader(drive, range, progress, clock);
  return reader.run(first_read);
}

std::expected<SecureRead, ReadStop> secure_read(CdDrive& drive, const ReadRange& range,
                                                std::optional<std::span<const std::uint8_t>> first_read,
                                                const ReadProgress& progress, const Clock& clock,
                                                std::vector<std::uint8_t>&& buffer) {
  SecureReader reader(drive, range, progress, clock, std::move(buffer));
  return reader.run(first_read);
}

// Goes 3000 sectors ahead, or back when that would reach the end: on a disc of 300000, target 1000
// reads 4000 and target 299000 reads 296000. The clamp covers discs too short for either jump. The
// data and the result are dropped, but a failure still costs budget.
void seek_away(CdDrive& drive, std::int64_t target, std::int64_t disc_end, ReadBudget& budget, const Clock& clock) {
  std::int64_t away = target + kSeekDistance < disc_end ? target + kSeekDistance : target - kSeekDistance;
  away = std::clamp<std::int64_t>(away, 0, std::max<std::int64_t>(disc_end - 1, 0));
  std::vector<std::uint8_t> sector(kSectorBytes, 0);
  timed_read(drive, away, sector, budget, clock);
}

// Copies match byte for byte or not at all. A new version goes to the end, which keeps the order
// that decides ties in `outcome`.
void add_sector_vote(std::vector<SectorVersion>& versions, std::span<const std::uint8_t> bytes) {
  for (SectorVersion& version : versions) {
    if (std::equal(version.bytes.begin(), version.bytes.end(), bytes.begin(), bytes.end())) {
      ++version.count;
      return;
    }
  }
  versions.push_back({std::vector<std::uint8_t>(bytes.begin(), bytes.end()), 1});
}

// False for an empty list, so a sector without a single good read stays pending.
bool is_settled(const std::vector<SectorVersion>& versions) noexcept {
  return std::any_of(versions.begin(), versions.end(),
                     [](const SectorVersion& v) { return v.count >= kSettledCount; });
}

// Removal keeps the order of the rest, which `cut_into_runs` relies on.
void retain_unsettled(std::vector<std::int64_t>& pending,
                      const std::function<const std::vector<SectorVersion>&(std::int64_t)>& votes_of) {
  std::erase_if(pending, [&](std::int64_t sector) { return is_settled(votes_of(sector)); });
}

}  // namespace sonvella::ripper
