/*
 * Works real optical drives on Linux by sending SCSI commands through the SG_IO ioctl. Each
 * command is built as a descriptor block and goes through one helper, which turns failures into
 * I/O errors and tells how many bytes came back. Listing scans a device folder and probes each
 * matching drive in turn for its texts and whether a disc is in. Opening and ejecting check the id
 * against that folder's naming before they touch the device. An opened drive owns its file
 * descriptor until it is destroyed.
 */
#include "apps/ripper/core/drive/sgio.h"

#include <fcntl.h>
#include <scsi/sg.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <utility>

namespace sonvella::ripper {
namespace {

// In milliseconds, as SG_IO takes them; sector reads get twice the time of other commands.
constexpr unsigned kCommandTimeoutMs = 30'000;
constexpr unsigned kReadTimeoutMs = 60'000;
// The driver status that only says sense data came back; the SCSI status tells whether it was an error.
constexpr unsigned kDriverSense = 0x08;

// An open device file descriptor, closed when dropped.
class DeviceHandle {
 public:
  explicit DeviceHandle(int fd) noexcept : fd_(fd) {}
  ~DeviceHandle() {
    if (fd_ >= 0) ::close(fd_);
  }
  // Leaves -1 behind, so only the new owner closes the descriptor. Declaring the move also rules
  // out copies, which would close it twice.
  DeviceHandle(DeviceHandle&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  DeviceHandle& operator=(DeviceHandle&&) = delete;
  int fd() const noexcept { return fd_; }

 private:
  int fd_;
};

enum class Direction { none, from_device };

// Sends one command descriptor block and answers the bytes the device transferred. A check condition
// or a transport failure is an I/O error of the operating system (EIO), as a failed read would be.
std::expected<std::size_t, IoError> send_command(int fd, std::span<const std::uint8_t> cdb, Direction direction,
                                                 std::span<std::uint8_t> data, unsigned timeout_ms) {
  // The header points at this buffer, so it must live until the ioctl returns. Its contents aren't
  // looked at; the status fields decide.
  std::array<std::uint8_t, 32> sense{};
  sg_io_hdr_t header{};
  header.interface_id = 'S';
  header.cmd_len = static_cast<unsigned char>(cdb.size());
  header.cmdp = const_cast<std::uint8_t*>(cdb.data());
  header.dxfer_direction = direction == Direction::none ? SG_DXFER_NONE : SG_DXFER_FROM_DEV;
  header.dxferp = direction == Direction::none ? nullptr : data.data();
  header.dxfer_len = direction == Direction::none ? 0 : static_cast<unsigned>(data.size());
  header.sbp = sense.data();
  header.mx_sb_len = static_cast<unsigned char>(sense.size());
  header.timeout = timeout_ms;
  // Here the ioctl itself was refused and errno says why. A command that failed on the device
  // returns normally and shows in the header.
  if (::ioctl(fd, SG_IO, &header) < 0) return std::unexpected(IoError::from_os(errno));
  // Drive, host adapter and driver each report on their own, so all are checked. A driver status
  // of 0x08 alone passes; 0x06 doesn't, as masking leaves it at 0x06.
  if (header.status != 0 || header.host_status != 0 || (header.driver_status & ~kDriverSense) != 0 ||
      (header.info & SG_INFO_OK_MASK) != SG_INFO_OK)
    return std::unexpected(IoError::from_os(EIO));
  // The residue is what was not transferred: 2352 bytes asked for with 352 left over gives 2000.
  // The clamp keeps the answer between 0 and the buffer's size whatever the driver reports.
  const int resid = std::clamp(header.resid, 0, static_cast<int>(header.dxfer_len));
  return header.dxfer_len - static_cast<std::size_t>(resid);
}

std::string trimmed_ascii(std::span<const std::uint8_t> field) {
  std::string text(field.begin(), field.end());
  // The fields have a fixed width, so the text ends at the first zero byte, if there is one, and
  // the padding blanks are then cut from both ends. A field of blanks gives an empty string.
  text.erase(std::find(text.begin(), text.end(), '\0'), text.end());
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

std::expected<DeviceHandle, IoError> open_device(const std::string& id, const std::filesystem::path& folder) {
  if (!is_drive_id(id, folder)) return std::unexpected(IoError::fixed(IoErrorKind::not_found, "Not an optical drive"));
  // O_NONBLOCK lets the open succeed with no disc in, which ejecting an empty drive needs.
  // O_CLOEXEC keeps the descriptor from programs started later.
  const int fd = ::open(id.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::unexpected(IoError::from_os(errno));
  return DeviceHandle(fd);
}

// SCSI fields put the high byte first: 0x1234 is stored as 0x12, 0x34. Bits above the low 16 are
// dropped.
void put_be16(std::uint8_t* at, std::uint32_t value) {
  at[0] = static_cast<std::uint8_t>(value >> 8);
  at[1] = static_cast<std::uint8_t>(value);
}

// A drive opened over SG_IO.
class SgioDrive final : public CdDrive {
 public:
  SgioDrive(Drive drive, DeviceHandle handle) : CdDrive(std::move(drive)), handle_(std::move(handle)) {}

  std::expected<std::vector<std::uint8_t>, IoError> read_toc_raw(std::uint8_t format, bool msf) override {
    std::vector<std::uint8_t> reply(kTocReplyBytes, 0);
    // READ TOC: 0x02 in byte 1 asks for addresses as minutes, seconds and frames, byte 2 holds the
    // format and byte 6 the track or session to start from. The reply length goes into bytes 7 and
    // 8.
    std::array<std::uint8_t, 10> cdb{0x43, static_cast<std::uint8_t>(msf ? 0x02 : 0x00),
                                     static_cast<std::uint8_t>(format & 0x0F), 0, 0, 0, 1};
    put_be16(&cdb[7], kTocReplyBytes);
    auto got = send_command(handle_.fd(), cdb, Direction::from_device, reply, kCommandTimeoutMs);
    if (!got) return std::unexpected(std::move(got.error()));
    // Cut to what the drive sent, so the buffer's zeros can't pass for table entries.
    reply.resize(std::min(*got, kTocReplyBytes));
    return reply;
  }

  std::expected<void, IoError> set_read_speed(std::optional<std::uint16_t> speed) override {
    std::array<std::uint8_t, 12> cdb{0xBB};
    put_be16(&cdb[2], read_speed_kbps(speed));
    // The write speed, which the command carries as well; 0xFFFF asks for the fastest.
    put_be16(&cdb[4], 0xFFFF);
    auto sent = send_command(handle_.fd(), cdb, Direction::none, {}, kCommandTimeoutMs);
    if (!sent) return std::unexpected(std::move(sent.error()));
    return {};
  }

  std::expected<void, IoError> prevent_removal(bool prevent) override {
    // The lowest bit of byte 4 locks or frees the tray. No state is kept here, so each call goes
    // to the drive, repeated or not.
    const std::array<std::uint8_t, 6> cdb{0x1E, 0, 0, 0, static_cast<std::uint8_t>(prevent ? 1 : 0), 0};
    auto sent = send_command(handle_.fd(), cdb, Direction::none, {}, kCommandTimeoutMs);
    if (!sent) return std::unexpected(std::move(sent.error()));
    return {};
  }

  std::expected<std::vector<std::uint8_t>, IoError> read_subchannel_raw(std::uint8_t format,
                                                                        std::uint8_t track) override {
    std::vector<std::uint8_t> reply(48, 0);
    // 0x40 in byte 2 asks for the sub-channel data itself; without it only the header would come
    // back.
    std::array<std::uint8_t, 10> cdb{0x42, 0x00, 0x40, format, 0, 0, track};
    put_be16(&cdb[7], static_cast<std::uint32_t>(reply.size()));
    auto got = send_command(handle_.fd(), cdb, Direction::from_device, reply, kCommandTimeoutMs);
    if (!got) return std::unexpected(std::move(got.error()));
    reply.resize(*got);
    return reply;
  }

 protected:
  // READ CD of CD-DA sectors, user data only (2352 bytes each).
  std::expected<std::size_t, IoError> read_sectors(std::int64_t lba, std::uint32_t count,
                                                   std::span<std::uint8_t> out) override {
    // Wraps a negative address into the 32-bit two's complement form the command uses: -150
    // becomes 0xFFFFFF6A.
    const auto address = static_cast<std::uint32_t>(lba);
    // 0x04 in byte 1 allows only CD-DA sectors, and 0x10 in byte 9 asks for their user data. The
    // count takes three bytes, so it must stay below 2^24.
    std::array<std::uint8_t, 12> cdb{0xBE, 0x04,
                                     static_cast<std::uint8_t>(address >> 24), static_cast<std::uint8_t>(address >> 16),
                                     static_cast<std::uint8_t>(address >> 8), static_cast<std::uint8_t>(address),
                                     static_cast<std::uint8_t>(count >> 16), static_cast<std::uint8_t>(count >> 8),
                                     static_cast<std::uint8_t>(count), 0x10, 0x00, 0x00};
    // The length of the buffer is the transfer length, so it has to match the sector count. The
    // answer is in bytes and may be less than asked for.
    return send_command(handle_.fd(), cdb, Direction::from_device, out, kReadTimeoutMs);
  }

 private:
  DeviceHandle handle_;
};

}  // namespace

bool is_drive_id(const std::string& id, const std::filesystem::path& device_folder) {
  const std::string prefix = (device_folder / "sr").string();
  // At least one digit must follow the prefix. With the folder /dev, "/dev/sr0" passes, while
  // "/dev/sr" and "/dev/sr0/../sda" don't.
  if (id.size() <= prefix.size() || id.compare(0, prefix.size(), prefix) != 0) return false;
  return std::all_of(id.begin() + static_cast<std::ptrdiff_t>(prefix.size()), id.end(),
                     [](char c) { return c >= '0' && c <= '9'; });
}

Drive probe_drive(const std::string& id) {
  Drive drive{.id = id};
  const int fd = ::open(id.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  // A drive that can't be opened is still returned, with its id and the other fields at their
  // defaults, so it stays in the list.
  if (fd < 0) return drive;
  DeviceHandle handle(fd);

  std::array<std::uint8_t, 36> inquiry{};
  const std::array<std::uint8_t, 6> inquiry_cdb{0x12, 0, 0, 0, static_cast<std::uint8_t>(inquiry.size()), 0};
  if (auto got = send_command(fd, inquiry_cdb, Direction::from_device, inquiry, kCommandTimeoutMs)) {
    const std::span<const std::uint8_t> reply(inquiry.data(), *got);
    // Vendor, product and revision sit at bytes 8, 16 and 32. A short reply is used as far as it
    // goes: 20 bytes give the vendor, four characters of the product and no revision.
    if (reply.size() > 8) drive.vendor = trimmed_ascii(reply.subspan(8, std::min<std::size_t>(8, reply.size() - 8)));
    if (reply.size() > 16) drive.product = trimmed_ascii(reply.subspan(16, std::min<std::size_t>(16, reply.size() - 16)));
    if (reply.size() > 32) drive.revision = trimmed_ascii(reply.subspan(32, std::min<std::size_t>(4, reply.size() - 32)));
  }
  // TEST UNIT READY, all zeros. Any failure counts as no disc, also that of a drive still getting
  // ready.
  const std::array<std::uint8_t, 6> ready_cdb{0x00};
  drive.hasDisc = send_command(fd, ready_cdb, Direction::none, {}, kCommandTimeoutMs).has_value();
  return drive;
}

std::vector<Drive> list_cd_drives(const std::filesystem::path& device_folder) {
  std::vector<std::pair<unsigned, std::string>> ids;
  std::error_code error;
  // With the error code passed in, a folder that can't be opened gives an empty list instead of an
  // exception.
  for (const auto& entry : std::filesystem::directory_iterator(device_folder, error)) {
    const std::string name = entry.path().filename().string();
    if (name.size() < 3 || name.compare(0, 2, "sr") != 0) continue;
    unsigned number = 0;
    const auto [end, failure] = std::from_chars(name.data() + 2, name.data() + name.size(), number);
    // The number must take up the rest of the name: "srx" fails to parse, and "sr0x" stops before
    // the end.
    if (failure != std::errc{} || end != name.data() + name.size()) continue;
    ids.emplace_back(number, entry.path().string());
  }
  // Sorts by number first, so sr2 comes before sr10, which sorting by name would turn round.
  std::sort(ids.begin(), ids.end());
  std::vector<Drive> drives;
  for (const auto& [number, id] : ids) drives.push_back(probe_drive(id));
  return drives;
}

std::expected<std::unique_ptr<CdDrive>, IoError> open_drive(const Drive& drive,
                                                            const std::filesystem::path& device_folder) {
  auto handle = open_device(drive.id, device_folder);
  if (!handle) return std::unexpected(std::move(handle.error()));
  auto opened = std::make_unique<SgioDrive>(drive, std::move(*handle));
  (void)opened->set_read_speed(std::nullopt);  // a drive that refuses keeps the speed it had
  return opened;
}

std::expected<void, IoError> eject_drive(const std::string& id, const std::filesystem::path& device_folder) {
  auto handle = open_device(id, device_folder);
  if (!handle) return std::unexpected(std::move(handle.error()));
  // No ALLOW MEDIUM REMOVAL first: it would lift the lock of a running rip (or another program's)
  // and eject the disc from under it. A locked drive refuses START STOP UNIT, which is the answer.
  const std::array<std::uint8_t, 6> eject_cdb{0x1B, 0, 0, 0, 0x02, 0};
  // Byte 4 is 0x02, load/eject without start, which opens the tray. Whatever the cause of a
  // failure, the caller gets the same refusal text.
  if (!send_command(handle->fd(), eject_cdb, Direction::none, {}, kCommandTimeoutMs))
    return std::unexpected(IoError::fixed(IoErrorKind::other, std::string(kEjectRefusedText)));
  return {};
}

}  // namespace sonvella::ripper
