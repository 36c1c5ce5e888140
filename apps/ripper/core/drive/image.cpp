/*
 * Plays a disc held in memory as if it were a drive, with scripted faults and tray state. A read
 * first drops the cache if it starts too far from where the last one ended, then checks the tray,
 * then looks through the request for error faults, and only then copies sectors from the cache or
 * the image. Fault counts and jitter lists are used up as reads go, so a result depends on the
 * reads before it. The tray is shared between handles behind its own mutex, while the drive's
 * cache, scripts and request log have no lock.
 */
#include "apps/ripper/core/drive/image.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <thread>
#include <unordered_map>

namespace sonvella::ripper {
namespace {

Drive image_drive_record() {
  return {.id = "image", .vendor = "Sonvella", .product = "Disc image", .revision = "1.0", .hasDisc = true};
}

}  // namespace

bool ImageTray::is_open() const {
  std::lock_guard lock(mutex_);
  return open_;
}

void ImageTray::set_open(bool open) {
  std::lock_guard lock(mutex_);
  open_ = open;
}

void ImageTray::set_log(std::filesystem::path log) {
  std::lock_guard lock(mutex_);
  log_ = std::move(log);
}

void ImageTray::prevent(bool prevent) {
  std::lock_guard lock(mutex_);
  // Kept at zero or above, so a stray unlock can't cancel a later lock: from 0, an unlock leaves 0
  // and the next lock gives 1.
  locks_ = std::max(0, locks_ + (prevent ? 1 : -1));
  note(prevent ? "lock" : "unlock");
}

std::expected<void, IoError> ImageTray::eject() {
  std::lock_guard lock(mutex_);
  // Check and opening happen under one lock, so no handle can lock the tray between them.
  if (locks_ > 0) {
    note("eject refused");
    return std::unexpected(IoError::fixed(IoErrorKind::other, std::string(kEjectRefusedText)));
  }
  open_ = true;
  note("eject");
  return {};
}

void ImageTray::note(std::string_view line) {
  if (log_.empty()) return;
  std::ofstream out(log_, std::ios::app);
  out << line << '\n';
}

// The map holds a reference to each tray it made, so a tray and its state outlive the handles on
// it.
std::shared_ptr<ImageTray> image_tray(const std::string& drive_id, bool open_when_made) {
  static std::mutex mutex;
  static std::unordered_map<std::string, std::shared_ptr<ImageTray>> trays;
  std::lock_guard lock(mutex);
  // A new id gets a null pointer here, which is how first use is told from later calls.
  auto& tray = trays[drive_id];
  if (!tray) {
    tray = std::make_shared<ImageTray>();
    tray->set_open(open_when_made);
  }
  return tray;
}

ImageDrive::~ImageDrive() {
  // Without this the shared count would stay raised after the handle is gone, and eject would go
  // on being refused.
  if (preventing_ && options_.tray) options_.tray->prevent(false);
}

std::expected<void, IoError> ImageDrive::prevent_removal(bool prevent) {
  if (!options_.tray) return {};
  // Only a change is passed on, so a handle counts at most once: two calls with true add 1, and
  // one with false takes it away.
  if (prevent != preventing_) options_.tray->prevent(prevent);
  preventing_ = prevent;
  return {};
}

ImageDrive::ImageDrive(DiscImage image, ImageDriveOptions options)
    : CdDrive(image_drive_record()), image_(std::move(image)), options_(std::move(options)) {}

ImageDrive::ImageDrive(DiscImage image, ImageDriveOptions options, Drive drive)
    : CdDrive(std::move(drive)), image_(std::move(image)), options_(std::move(options)) {}

void ImageDrive::charge(std::chrono::nanoseconds cost) {
  if (options_.clock) options_.clock->advance(cost);
}

std::expected<std::vector<std::uint8_t>, IoError> ImageDrive::read_toc_raw(std::uint8_t format, bool) {
  const std::vector<std::uint8_t>* reply = format == 2 ? &image_.full_toc : format == 5 ? &image_.cd_text : nullptr;
  const bool ok = reply && !reply->empty() && !(options_.tray && options_.tray->is_open());
  requests_.push_back({.kind = DriveRequest::Kind::toc, .lba = format, .ok = ok});
  if (!ok) return std::unexpected(IoError::from_os(EIO));
  return std::vector<std::uint8_t>(reply->begin(), reply->begin() + std::min(reply->size(), kTocReplyBytes));
}

std::expected<void, IoError> ImageDrive::set_read_speed(std::optional<std::uint16_t> speed) {
  // The speed is only logged; it changes neither sectorCost nor sectorDelay.
  requests_.push_back({.kind = DriveRequest::Kind::speed, .lba = read_speed_kbps(speed)});
  return {};
}

std::expected<std::vector<std::uint8_t>, IoError> ImageDrive::read_subchannel_raw(std::uint8_t format,
                                                                                  std::uint8_t) {
  // A reply is looked up by format alone; the track plays no part.
  const auto found = options_.subchannel.find(format);
  const bool ok = found != options_.subchannel.end();
  requests_.push_back({.kind = DriveRequest::Kind::subchannel, .lba = format, .ok = ok});
  if (!ok) return std::unexpected(IoError::from_os(EIO));
  return found->second;
}

std::vector<std::uint8_t> ImageDrive::sector_as_read(std::int64_t lba, std::uint8_t variant) const {
  std::vector<std::uint8_t> sector(kSectorBytes, 0);
  copy_sector_as_read(lba, variant, sector);
  return sector;
}

// Variants are masks: 1 flips each byte by 0x3B, 2 by 0x76. As 0x3B is odd, the 255 non-zero
// variants give 255 different non-zero masks.
void ImageDrive::copy_sector_as_read(std::int64_t lba, std::uint8_t variant, std::span<std::uint8_t> sector) const {
  // Positions count stereo frames of 4 bytes. With 588 frames a sector and a read offset of 6,
  // sector 0 starts at frame -6: 24 bytes of silence, then the audio's first 582 frames.
  const std::int64_t first_true = lba * kSectorFrames - options_.readOffset;
  const std::int64_t from = std::max<std::int64_t>(first_true, 0);
  const std::int64_t to = std::min<std::int64_t>(first_true + kSectorFrames, image_.frames());
  // The sector lies wholly outside the audio; going on would turn a negative length into a huge
  // size.
  if (from >= to) {
    std::fill(sector.begin(), sector.end(), std::uint8_t{0});
  } else {
    // Silence before the audio's first sample and after its last, the audio between.
    const auto head = static_cast<std::size_t>(from - first_true) * 4;
    const auto body = static_cast<std::size_t>(to - from) * 4;
    std::fill(sector.begin(), sector.begin() + static_cast<std::ptrdiff_t>(head), std::uint8_t{0});
    std::memcpy(sector.data() + head, image_.audio.data() + from * 4, body);
    std::fill(sector.begin() + static_cast<std::ptrdiff_t>(head + body), sector.end(), std::uint8_t{0});
  }
  // A variant is a distinct, repeatable misreading of the whole sector.
  if (variant != 0)
    for (auto& byte : sector) byte ^= static_cast<std::uint8_t>(variant * 0x3B);
}

bool ImageDrive::spoils(std::int64_t lba, SectorFault kind) {
  const auto found = options_.faults.find(lba);
  if (found == options_.faults.end() || found->second.kind != kind || found->second.times == 0) return false;
  // Asking uses the fault up, so ask once per attempt: a count of 2 spoils two reads and then
  // stays at 0, while a negative count never changes.
  if (found->second.times > 0) --found->second.times;
  return true;
}

std::uint8_t ImageDrive::next_variant(std::int64_t lba) {
  const auto found = options_.jitter.find(lba);
  if (found == options_.jitter.end() || found->second.empty()) return 0;
  const std::uint8_t variant = found->second.front();
  // With [1, 0] the first read from the disc gives variant 1 and each later one gives 0.
  if (found->second.size() > 1) found->second.erase(found->second.begin());
  return variant;
}

void ImageDrive::remember(std::int64_t lba, std::span<const std::uint8_t> bytes) {
  if (options_.cacheSectors == 0) return;
  // Only a sector new to the map joins the queue, so both keep the same size and the oldest entry
  // goes first.
  if (cache_.insert_or_assign(lba, std::vector<std::uint8_t>(bytes.begin(), bytes.end())).second)
    cache_order_.push_back(lba);
  while (cache_order_.size() > options_.cacheSectors) {
    cache_.erase(cache_order_.front());
    cache_order_.pop_front();
  }
}

std::expected<std::size_t, IoError> ImageDrive::read_sectors(std::int64_t lba, std::uint32_t count,
                                                             std::span<std::uint8_t> out) {
  DriveRequest request{.kind = DriveRequest::Kind::cdda, .lba = lba, .count = count};
  // With a distance of 1000 and a last end of 500, a start at 1500 keeps the cache and 1501
  // empties it.
  if (std::abs(lba - last_end_) > options_.evictDistance) {
    cache_.clear();
    cache_order_.clear();
  }
  // Set before the outcome is known, so a failed request moves the position too.
  last_end_ = lba + count;
  // An ejected disc reads nothing, as an empty drive answers "no medium".
  if (options_.tray && options_.tray->is_open()) {
    request.ok = false;
    requests_.push_back(request);
    charge(options_.failedReadCost);
    return std::unexpected(IoError::from_os(ENOMEDIUM));
  }

  // A request fails at its first uncached sector that is spoiled, or past the end of the disc.
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::int64_t sector = lba + i;
    if (cache_.contains(sector)) continue;
    // This pass ends before any copying, so a failed request leaves the output untouched. Faults
    // on sectors after the failing one keep their counts.
    if (sector >= image_.sectors() || spoils(sector, SectorFault::error)) {
      request.ok = false;
      requests_.push_back(request);
      charge(options_.failedReadCost);
      return std::unexpected(IoError::from_os(EIO));
    }
  }

  std::size_t delivered = 0;
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::int64_t sector = lba + i;
    auto target = out.subspan(std::size_t{i} * kSectorBytes, kSectorBytes);
    if (const auto cached = cache_.find(sector); cached != cache_.end()) {
      std::copy(cached->second.begin(), cached->second.end(), target.begin());
      ++request.fromCache;
    } else {
      // Stops with what is already copied, possibly nothing. The request is still logged as ok;
      // the returned byte count tells the caller how far it got.
      if (spoils(sector, SectorFault::short_read)) break;
      copy_sector_as_read(sector, next_variant(sector), target);
      // Stored after the variant is applied, so a read from the cache repeats the same misreading
      // and uses up no jitter entry.
      remember(sector, target);
      charge(options_.sectorCost);
      if (!options_.clock && options_.sectorDelay.count() > 0) std::this_thread::sleep_for(options_.sectorDelay);
    }
    delivered += kSectorBytes;
  }
  requests_.push_back(request);
  return delivered;
}

}  // namespace sonvella::ripper
