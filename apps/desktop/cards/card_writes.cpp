#include "apps/desktop/cards/card_writes.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/sha.h>
#include <fmt/format.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <thread>

#include "platform/open_beneath.h"

namespace sonvella {
namespace {

constexpr std::string_view swap_suffix = ".sonvella-swap";
// A chunk smaller than this is most likely a whole small file, which its close flushes at once.
constexpr std::size_t early_flush_threshold = std::size_t{256} << 10;

// The steps of card_write_steps(), each with its sum of nanoseconds.
enum class Step { writing, starting_write_back, early_flushes, flushing_files, renaming, flushing_folders, count };
std::array<std::atomic<std::int64_t>, static_cast<std::size_t>(Step::count)> step_nanoseconds{};

// Adds the time from its making to its end to one step's sum.
class StepTimer {
 public:
  explicit StepTimer(Step step) : step_(step), start_(std::chrono::steady_clock::now()) {}
  ~StepTimer() {
    const auto spent = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start_);
    step_nanoseconds[static_cast<std::size_t>(step_)].fetch_add(spent.count(), std::memory_order_relaxed);
  }
  StepTimer(const StepTimer&) = delete;
  StepTimer& operator=(const StepTimer&) = delete;

 private:
  Step step_;
  std::chrono::steady_clock::time_point start_;
};

template <typename Work>
auto timed(Step step, Work work) {
  StepTimer timer(step);
  return work();
}

double step_seconds(Step step) {
  return static_cast<double>(step_nanoseconds[static_cast<std::size_t>(step)].load(std::memory_order_relaxed)) / 1e9;
}

// One thread that flushes open writes' files ahead of their closes, one file at a time; a file
// asked for again before its turn is flushed once. Only an early start: the close still fsyncs
// its own descriptor, so the thread's failures are ignored, and a write's end waits for it only
// while it is flushing that write's file.
// Why flush early at all: a disk with a volatile cache (a virtual disk's host cache) spends on a
// flush time in proportion to what it holds unflushed, some 0.6 ms per MiB on our machines, so a
// close that came to 5 MiB at once would wait for all of it. One thread is enough: more threads
// flushing the same file shorten the closes but cost the disk more than they save.
class EarlyFlusher {
 public:
  EarlyFlusher() : thread_([this] { work(); }) {}
  ~EarlyFlusher() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_one();
    thread_.join();
  }
  void ask(std::shared_ptr<const platform::UniqueFd> file) {
    {
      std::lock_guard lock(mutex_);
      for (const auto& waiting : waiting_)
        if (waiting == file) return;
      waiting_.push_back(std::move(file));
    }
    wake_.notify_one();
  }
  // Takes the file out of the queue; a flush of it already running goes on.
  void drop(const std::shared_ptr<const platform::UniqueFd>& file) {
    std::lock_guard lock(mutex_);
    std::erase(waiting_, file);
  }
  // Lets go of an ended write's file: out of the queue, and after its flush if one is running. A
  // deleted file still held open here would keep the card from being remounted read-only or
  // unmounted until its turn came.
  void forget(const std::shared_ptr<const platform::UniqueFd>& file) {
    std::unique_lock lock(mutex_);
    std::erase(waiting_, file);
    flushed_.wait(lock, [&] { return flushing_ != file; });
  }

 private:
  void work() {
    for (;;) {
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [this] { return stopping_ || !waiting_.empty(); });
        if (stopping_) return;
        flushing_ = std::move(waiting_.front());
        waiting_.pop_front();
      }
      {
        StepTimer timer(Step::early_flushes);
        ::fdatasync(flushing_->get());
      }
      {
        std::lock_guard lock(mutex_);
        flushing_.reset();
      }
      flushed_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable flushed_;
  std::deque<std::shared_ptr<const platform::UniqueFd>> waiting_;
  // Written by the flushing thread only, under the mutex.
  std::shared_ptr<const platform::UniqueFd> flushing_;
  bool stopping_ = false;
  std::thread thread_;
};

EarlyFlusher& early_flusher() {
  static EarlyFlusher flusher;
  return flusher;
}

// Before a temporary file is deleted: nothing of ours may still hold it open.
void release_early_flush(OpenCardWrite& write) {
  if (write.early_flush) early_flusher().forget(write.early_flush);
  write.early_flush.reset();
}

// Under the write's lock: closes the file and deletes the temporary one (its failure ignored).
void end_write_locked(OpenCardWrite& write, bool delete_temporary) {
  if (!write.file) return;
  write.file.reset();
  release_early_flush(write);
  if (delete_temporary) ::unlinkat(write.folder.get(), write.temp_name.c_str(), 0);
}

void end_write(OpenCardWrite& write, bool delete_temporary) {
  std::lock_guard lock(write.mutex);
  end_write_locked(write, delete_temporary);
}

std::size_t utf8_boundary_at_most(const std::string& text, std::size_t length) {
  if (length >= text.size()) return text.size();
  while (length > 0 && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80) --length;
  return length;
}

}  // namespace

std::string card_swap_name(const std::string& target_name) {
  std::string name = "." + target_name + std::string(swap_suffix);
  if (name.size() <= NAME_MAX) return name;
  unsigned char digest[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(target_name.data()), target_name.size(), digest);
  const std::string tag = fmt::format("{:02x}{:02x}{:02x}{:02x}", digest[0], digest[1], digest[2], digest[3]);
  const std::size_t room = NAME_MAX - 1 - tag.size() - swap_suffix.size();
  return "." + target_name.substr(0, utf8_boundary_at_most(target_name, room)) + tag + std::string(swap_suffix);
}

std::expected<std::uint64_t, std::string> open_card_write(Cards& cards, const ResolvedCardPath& path) {
  if (path.is_card_itself()) return std::unexpected(std::string(bad_path_text));
  auto folder = platform::open_beneath(path.root.get(), path.folder_relative(), O_RDONLY | O_DIRECTORY);
  if (!folder.fd) return std::unexpected(card_io_failure(folder.error));
  struct stat folder_info {};
  if (::fstat(folder.fd.get(), &folder_info) != 0) return std::unexpected(io_error_name(errno));

  auto write = std::make_shared<OpenCardWrite>();
  write->target_name = path.name();
  write->temp_name = card_swap_name(write->target_name);
  write->target_key = fmt::format("{}:{}/{}", folder_info.st_dev, folder_info.st_ino, write->target_name);

  // Two writes of one target would share the temporary file: the earlier one ends first.
  if (auto earlier = cards.take_write_of_target(write->target_key)) end_write(*earlier, true);

  // O_NOFOLLOW: a link planted under the temporary name would make the open empty its target.
  // O_NONBLOCK: a FIFO planted there would hold the open until someone read it; the file is cut
  // only once it is known to be a regular file.
  platform::UniqueFd file(::openat(folder.fd.get(), write->temp_name.c_str(),
                                   O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666));
  if (!file) {
    const int error = errno;
    return std::unexpected(error == ELOOP ? std::string(bad_path_text) : io_error_name(error));
  }
  struct stat file_info {};
  if (::fstat(file.get(), &file_info) != 0) return std::unexpected(io_error_name(errno));
  if (!S_ISREG(file_info.st_mode)) return std::unexpected(card_failure("TypeMismatchError", "That isn't a file"));
  if (::ftruncate(file.get(), 0) != 0 || ::fcntl(file.get(), F_SETFL, 0) != 0)
    return std::unexpected(io_error_name(errno));
  // Without /proc the file is flushed by its close alone.
  if (platform::UniqueFd again(::open(fmt::format("/proc/self/fd/{}", file.get()).c_str(), O_RDONLY | O_CLOEXEC)); again)
    write->early_flush = std::make_shared<const platform::UniqueFd>(std::move(again));
  write->file = std::move(file);
  write->folder = std::move(folder.fd);
  const std::uint64_t id = cards.take_next_write_id();
  // Another open of the same target that raced this one: it ends, leaving the shared file to us.
  if (auto raced = cards.insert_write(id, write)) end_write(*raced, false);
  return id;
}

std::expected<void, std::string> write_card_chunk(Cards& cards, std::uint64_t id, std::span<const std::uint8_t> bytes) {
  const auto write = cards.find_write(id);
  if (!write) return std::unexpected(std::string(write_closed_text));
  int failure = 0;
  {
    std::lock_guard lock(write->mutex);
    if (!write->file) return std::unexpected(std::string(write_closed_text));
    const std::uint64_t start = write->written;
    {
      StepTimer timer(Step::writing);
      while (!bytes.empty()) {
        const ssize_t written = ::write(write->file.get(), bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) {
          failure = written < 0 ? errno : EIO;
          break;
        }
        bytes = bytes.subspan(static_cast<std::size_t>(written));
        write->written += static_cast<std::uint64_t>(written);
      }
    }
    StepTimer timer(Step::starting_write_back);
    // Only a start, never a wait: durability is still the close's fsync. A refusal (a file system
    // without it) leaves the work to that fsync.
    if (!failure && write->written > start)
      ::sync_file_range(write->file.get(), static_cast<off64_t>(start), static_cast<off64_t>(write->written - start),
                        SYNC_FILE_RANGE_WRITE);
    // The card's copy is not read back soon: the earlier chunks' pages whose write-back is done
    // are let go, so that a long write reuses a few warm pages instead of making the kernel
    // reclaim a fresh one for every 4 KiB (pages still being written stay and go at a later chunk).
    if (!failure && start > 0) ::posix_fadvise(write->file.get(), 0, static_cast<off_t>(start), POSIX_FADV_DONTNEED);
    if (!failure && write->early_flush && write->written - start >= early_flush_threshold)
      early_flusher().ask(write->early_flush);
  }
  if (!failure) return {};
  abort_card_write(cards, id);
  return std::unexpected(io_error_name(failure));
}

std::expected<std::uint64_t, std::string> close_card_write(Cards& cards, std::uint64_t id) {
  const auto write = cards.take_write(id);
  if (!write) return std::unexpected(std::string(write_closed_text));
  std::lock_guard lock(write->mutex);
  if (!write->file) return std::unexpected(std::string(write_closed_text));
  // The fsync below does what a flush of this file still queued would do: it leaves the queue, so
  // that the flushing thread turns to the other open writes instead of flushing a file twice.
  if (write->early_flush) early_flusher().drop(write->early_flush);
  int failure = timed(Step::flushing_files, [&] { return ::fsync(write->file.get()) == 0 ? 0 : errno; });
  // Nothing of ours holds the file once the close is over, whatever its end.
  release_early_flush(*write);
  // The size of what was flushed is the size of the file the rename puts at the target.
  struct stat flushed {};
  if (!failure && ::fstat(write->file.get(), &flushed) != 0) failure = errno;
  if (const int closed = write->file.close_reporting(); !failure) failure = closed;
  if (!failure) failure = timed(Step::renaming, [&] {
    return ::renameat(write->folder.get(), write->temp_name.c_str(), write->folder.get(), write->target_name.c_str()) == 0
               ? 0
               : errno;
  });
  if (failure) {
    ::unlinkat(write->folder.get(), write->temp_name.c_str(), 0);
    return std::unexpected(io_error_name(failure));
  }
  // The rename itself reaches the card before the page is told the file is there.
  timed(Step::flushing_folders, [&] { return ::fsync(write->folder.get()); });
  return static_cast<std::uint64_t>(flushed.st_size);
}

void abort_card_write(Cards& cards, std::uint64_t id) {
  if (const auto write = cards.take_write(id)) {
    write->abandoned.store(true, std::memory_order_relaxed);
    end_write(*write, true);
  }
}

CardWriteSteps card_write_steps() {
  return {step_seconds(Step::writing),        step_seconds(Step::starting_write_back), step_seconds(Step::early_flushes),
          step_seconds(Step::flushing_files), step_seconds(Step::renaming),            step_seconds(Step::flushing_folders)};
}

}  // namespace sonvella
