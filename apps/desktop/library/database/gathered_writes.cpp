#include "apps/desktop/library/database/gathered_writes.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>

namespace sonvella::sql {
namespace {

// SQLite writes a frame as its 24-byte header and then its page, each with a system call of its
// own. The frames of one commit lie end to end, so they are gathered here and written together
// once the commit's last frame is in: its header carries the size of the database after the
// commit, which is zero in every other frame. The write of that last page returns only once all
// of them are written (and fails as a whole), so before SQLite marks the commit in the shared
// index, which is what other connections go by, every frame of it is in the file. Anything else
// asked of the file (reading, syncing, its size, truncating, closing) writes what waits first.
constexpr int frame_header_size = 24;
// The default layer writes less than 128 KiB with one call (it expects a page at most): about 30
// frames of 4 KiB pages, then the next 30.
constexpr sqlite3_int64 gather_capacity = (1 << 17) - 1;

// A checkpoint copies pages into the database file one at a time, in the order of their numbers,
// and a large scan's checkpoints copy thousands: written one by one, a new file's pages cost the
// file system three times as long, and its sync twice as long. So between the start and the end
// SQLite marks on a checkpoint, pages that follow one another are gathered too. SQLite counts the
// checkpoint's pages as copied only after its end mark, where what waits is written, and it
// doesn't look at the answer there: a write failing at that point would let SQLite go on as if the
// pages were in the file, then write over the log. So a write gathered there must not be able to
// fail for want of room: before a checkpoint grows the file, SQLite says how large it will be, and
// the room for that is taken on the disk at once (as SQLite does itself when asked to grow a file
// in chunks). Where it can't be taken (a full disk), the checkpoint's pages are written one by one,
// so the first that doesn't fit fails the checkpoint: the log stays whole and its pages are copied
// by a later checkpoint, once there is room. Only a disk failing outright at the end mark is left
// that can't be answered; then the program stops with the log intact, and the next opening copies
// it again.
struct GatheredFile {
  sqlite3_file base;  // first: SQLite sees this
  sqlite3_file* real;
  char* gathered;
  sqlite3_int64 gathered_size;
  sqlite3_int64 gathered_offset;
  // The log's:
  bool commit_page_next;
  // A descriptor of our own for the write-back (-1 without one), and the commit's bytes written
  // so far.
  int writeback_fd;
  sqlite3_int64 unsent_offset;
  sqlite3_int64 unsent_size;
  sqlite3_int64 unsynced;  // bytes handed to the write-back since the last sync of our own
  bool checkpointing;  // the database file's
  // The database file's: whether this checkpoint writes each page as it comes (the room for the
  // file's growth couldn't be taken).
  bool checkpoint_unreserved;
};

sqlite3_vfs* default_vfs() {
  static sqlite3_vfs* const vfs = sqlite3_vfs_find(nullptr);
  return vfs;
}

constexpr std::size_t real_file_offset = (sizeof(GatheredFile) + 7) & ~std::size_t{7};

GatheredFile* gathered_of(sqlite3_file* file) { return reinterpret_cast<GatheredFile*>(file); }
sqlite3_file* real_of(sqlite3_file* file) { return gathered_of(file)->real; }

// A commit's frames are handed to the kernel's write-back at once rather than left dirty until a
// checkpoint syncs the log: a large scan's log is then mostly on the disk by the time a checkpoint
// syncs it, written while the workers went on reading, instead of the whole of it at that sync
// with the library lock held. Nothing waits for that write-back; the syncs SQLite asks for stay
// as they are.

// What a sync waits for is the disk's own cache, and it takes as long as the bytes written since
// the last sync, write-back or not: the checkpoint of a large scan waited some 40 ms per 128 MiB of
// log. A thread of its own syncs the log every 16 MiB while it is written, so that the checkpoint
// finds it on the disk already. One sync at a time: bytes written meanwhile go with the next.
constexpr sqlite3_int64 background_sync_every = sqlite3_int64{16} << 20;

class LogSyncer {
 public:
  // Lives as long as the process, as its thread does; nothing where no thread could be started.
  static LogSyncer* instance() {
    static LogSyncer* const syncer = []() -> LogSyncer* {
      try {
        return new LogSyncer;
      } catch (const std::exception&) {
        return nullptr;
      }
    }();
    return syncer;
  }

  // Syncs and closes `fd`, a descriptor of its own; false, with nothing done, while a sync runs.
  bool sync_and_close(int fd) {
    {
      std::lock_guard lock(mutex_);
      if (fd_ >= 0 || syncing_) return false;
      fd_ = fd;
    }
    wake_.notify_one();
    return true;
  }

 private:
  LogSyncer() { std::thread([this] { run(); }).detach(); }

  void run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait(lock, [this] { return fd_ >= 0; });
      const int fd = std::exchange(fd_, -1);
      syncing_ = true;
      lock.unlock();
      ::fdatasync(fd);
      ::close(fd);
      lock.lock();
      syncing_ = false;
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  int fd_ = -1;
  bool syncing_ = false;
};

void sync_in_background(GatheredFile* wal) {
  if (wal->unsynced < background_sync_every) return;
  LogSyncer* syncer = LogSyncer::instance();
  if (!syncer) return;
  const int fd = ::fcntl(wal->writeback_fd, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return;
  if (syncer->sync_and_close(fd)) wal->unsynced = 0;
  else ::close(fd);
}

void send_to_writeback(GatheredFile* wal) {
  if (wal->unsent_size > 0 && wal->writeback_fd >= 0) {
    ::sync_file_range(wal->writeback_fd, wal->unsent_offset, wal->unsent_size, SYNC_FILE_RANGE_WRITE);
    wal->unsynced += wal->unsent_size;
    sync_in_background(wal);
  }
  wal->unsent_size = 0;
}

void note_written(GatheredFile* wal, sqlite3_int64 offset, sqlite3_int64 size) {
  if (wal->writeback_fd < 0) return;
  if (wal->unsent_size > 0 && offset != wal->unsent_offset + wal->unsent_size) send_to_writeback(wal);
  if (wal->unsent_size == 0) wal->unsent_offset = offset;
  wal->unsent_size += size;
}

int write_gathered(GatheredFile* file) {
  if (file->gathered_size == 0) return SQLITE_OK;
  const int code = file->real->pMethods->xWrite(file->real, file->gathered, static_cast<int>(file->gathered_size),
                                                file->gathered_offset);
  if (code == SQLITE_OK) note_written(file, file->gathered_offset, file->gathered_size);
  file->gathered_size = 0;
  return code;
}

// What waits is written before anything else is asked of the file.
int write_gathered(sqlite3_file* file) { return write_gathered(gathered_of(file)); }

int gathered_close(sqlite3_file* file) {
  GatheredFile* gathered = gathered_of(file);
  const int written = write_gathered(gathered);
  const int closed = gathered->real->pMethods->xClose(gathered->real);
  if (gathered->writeback_fd >= 0) ::close(gathered->writeback_fd);
  gathered->writeback_fd = -1;
  std::free(gathered->gathered);
  gathered->gathered = nullptr;
  return written != SQLITE_OK ? written : closed;
}


int write_through(GatheredFile* file, const void* data, int amount, sqlite3_int64 offset) {
  const int code = file->real->pMethods->xWrite(file->real, data, amount, offset);
  if (code == SQLITE_OK) note_written(file, offset, amount);
  return code;
}

// Adds a write to what waits, writing that first where the write doesn't follow it or doesn't fit.
// False where the write can't wait (too large, or no room to gather in): the caller writes it.
bool gather(GatheredFile* file, const void* data, int amount, sqlite3_int64 offset, int& code) {
  code = SQLITE_OK;
  if (file->gathered_size > 0 &&
      (offset != file->gathered_offset + file->gathered_size || file->gathered_size + amount > gather_capacity))
    if ((code = write_gathered(file)) != SQLITE_OK) return true;
  if (amount > gather_capacity) return false;
  if (!file->gathered && !(file->gathered = static_cast<char*>(std::malloc(gather_capacity)))) return false;
  if (file->gathered_size == 0) file->gathered_offset = offset;
  std::memcpy(file->gathered + file->gathered_size, data, static_cast<std::size_t>(amount));
  file->gathered_size += amount;
  return true;
}

int log_write(sqlite3_file* file, const void* data, int amount, sqlite3_int64 offset) {
  GatheredFile* wal = gathered_of(file);
  int code = SQLITE_OK;
  if (!gather(wal, data, amount, offset, code)) return write_through(wal, data, amount, offset);
  if (code != SQLITE_OK) return code;
  if (amount == frame_header_size) {
    const auto* header = static_cast<const unsigned char*>(data);
    wal->commit_page_next = (header[4] | header[5] | header[6] | header[7]) != 0;
    return SQLITE_OK;
  }
  if (!wal->commit_page_next) return SQLITE_OK;
  wal->commit_page_next = false;
  code = write_gathered(wal);
  // A whole commit goes to the disk.
  if (code == SQLITE_OK) send_to_writeback(wal);
  return code;
}

int database_write(sqlite3_file* file, const void* data, int amount, sqlite3_int64 offset) {
  GatheredFile* database = gathered_of(file);
  int code = SQLITE_OK;
  if (database->checkpointing && !database->checkpoint_unreserved && gather(database, data, amount, offset, code))
    return code;
  if ((code = write_gathered(database)) != SQLITE_OK) return code;
  return write_through(database, data, amount, offset);
}

// What waits is written, then the call goes on to the default layer's file.
template <class Call>
int after_writing(sqlite3_file* file, const Call& call) {
  if (const int code = write_gathered(file); code != SQLITE_OK) return code;
  return call(real_of(file));
}

int gathered_read(sqlite3_file* file, void* buffer, int amount, sqlite3_int64 offset) {
  return after_writing(file, [&](sqlite3_file* real) { return real->pMethods->xRead(real, buffer, amount, offset); });
}
int gathered_truncate(sqlite3_file* file, sqlite3_int64 size) {
  return after_writing(file, [&](sqlite3_file* real) { return real->pMethods->xTruncate(real, size); });
}
int gathered_sync(sqlite3_file* file, int flags) {
  return after_writing(file, [&](sqlite3_file* real) { return real->pMethods->xSync(real, flags); });
}
int gathered_file_size(sqlite3_file* file, sqlite3_int64* size) {
  return after_writing(file, [&](sqlite3_file* real) { return real->pMethods->xFileSize(real, size); });
}
int gathered_lock(sqlite3_file* file, int level) {
  return after_writing(file, [&](sqlite3_file* real) { return real->pMethods->xLock(real, level); });
}
int gathered_unlock(sqlite3_file* file, int level) {
  return after_writing(file, [&](sqlite3_file* real) { return real->pMethods->xUnlock(real, level); });
}
int gathered_check_reserved_lock(sqlite3_file* file, int* out) {
  return real_of(file)->pMethods->xCheckReservedLock(real_of(file), out);
}

int log_file_control(sqlite3_file* file, int op, void* argument) {
  return after_writing(file, [&](sqlite3_file* real) { return real->pMethods->xFileControl(real, op, argument); });
}

// Takes the room on the disk for the database file to grow to `size` bytes: the default layer
// allocates it when given a chunk size, which is set for the call only. False where it couldn't.
bool reserve_room(sqlite3_file* real, sqlite3_int64 size) {
  int page_chunk = 4096, no_chunk = 0;
  if (real->pMethods->xFileControl(real, SQLITE_FCNTL_CHUNK_SIZE, &page_chunk) != SQLITE_OK) return false;
  const int code = real->pMethods->xFileControl(real, SQLITE_FCNTL_SIZE_HINT, &size);
  real->pMethods->xFileControl(real, SQLITE_FCNTL_CHUNK_SIZE, &no_chunk);
  return code == SQLITE_OK;
}

int database_file_control(sqlite3_file* file, int op, void* argument) {
  GatheredFile* database = gathered_of(file);
  if (const int code = write_gathered(database); code != SQLITE_OK) {
    if (op == SQLITE_FCNTL_CKPT_DONE) {
      std::fprintf(stderr, "The library's log could not be copied into its database (%s); stopping with the log kept\n",
                   sqlite3_errstr(code));
      std::abort();
    }
    return code;
  }
  if (op == SQLITE_FCNTL_CKPT_START) {
    database->checkpointing = true;
    database->checkpoint_unreserved = false;
  }
  if (op == SQLITE_FCNTL_SIZE_HINT && database->checkpointing && !database->checkpoint_unreserved)
    database->checkpoint_unreserved = !reserve_room(database->real, *static_cast<sqlite3_int64*>(argument));
  if (op == SQLITE_FCNTL_CKPT_DONE) database->checkpointing = false;
  return database->real->pMethods->xFileControl(database->real, op, argument);
}

int gathered_sector_size(sqlite3_file* file) { return real_of(file)->pMethods->xSectorSize(real_of(file)); }
int gathered_device_characteristics(sqlite3_file* file) {
  return real_of(file)->pMethods->xDeviceCharacteristics(real_of(file));
}

// The shared memory belongs to the database file (a log has none of its own); passed on where the
// default file has it.
int gathered_shm_map(sqlite3_file* file, int region, int size, int extend, void volatile** out) {
  const auto* methods = real_of(file)->pMethods;
  if (methods->iVersion < 2) return SQLITE_IOERR;
  return methods->xShmMap(real_of(file), region, size, extend, out);
}
int gathered_shm_lock(sqlite3_file* file, int offset, int count, int flags) {
  if (const int code = write_gathered(file); code != SQLITE_OK) return code;
  const auto* methods = real_of(file)->pMethods;
  if (methods->iVersion < 2) return SQLITE_IOERR;
  return methods->xShmLock(real_of(file), offset, count, flags);
}
void gathered_shm_barrier(sqlite3_file* file) {
  const auto* methods = real_of(file)->pMethods;
  if (methods->iVersion >= 2) methods->xShmBarrier(real_of(file));
}
int gathered_shm_unmap(sqlite3_file* file, int delete_flag) {
  const auto* methods = real_of(file)->pMethods;
  if (methods->iVersion < 2) return SQLITE_OK;
  return methods->xShmUnmap(real_of(file), delete_flag);
}
int gathered_fetch(sqlite3_file* file, sqlite3_int64 offset, int amount, void** out) {
  *out = nullptr;
  if (const int code = write_gathered(file); code != SQLITE_OK) return code;
  const auto* methods = real_of(file)->pMethods;
  if (methods->iVersion < 3) return SQLITE_OK;
  return methods->xFetch(real_of(file), offset, amount, out);
}
int gathered_unfetch(sqlite3_file* file, sqlite3_int64 offset, void* pointer) {
  const auto* methods = real_of(file)->pMethods;
  if (methods->iVersion < 3) return SQLITE_OK;
  return methods->xUnfetch(real_of(file), offset, pointer);
}

// The log's and the database file's methods differ in how they write and what they make of
// SQLite's file controls.
constexpr sqlite3_io_methods gathered_methods(int (*write)(sqlite3_file*, const void*, int, sqlite3_int64),
                                              int (*file_control)(sqlite3_file*, int, void*)) {
  return {3,
          gathered_close,
          gathered_read,
          write,
          gathered_truncate,
          gathered_sync,
          gathered_file_size,
          gathered_lock,
          gathered_unlock,
          gathered_check_reserved_lock,
          file_control,
          gathered_sector_size,
          gathered_device_characteristics,
          gathered_shm_map,
          gathered_shm_lock,
          gathered_shm_barrier,
          gathered_shm_unmap,
          gathered_fetch,
          gathered_unfetch};
}

const sqlite3_io_methods log_methods = gathered_methods(log_write, log_file_control);
const sqlite3_io_methods database_methods = gathered_methods(database_write, database_file_control);

int gathered_open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* out_flags) {
  sqlite3_vfs* inner = default_vfs();
  const bool log = (flags & SQLITE_OPEN_WAL) != 0;
  if (!log && !(flags & SQLITE_OPEN_MAIN_DB)) return inner->xOpen(inner, name, file, flags, out_flags);
  GatheredFile* gathered = gathered_of(file);
  gathered->base.pMethods = nullptr;
  gathered->real = reinterpret_cast<sqlite3_file*>(reinterpret_cast<char*>(file) + real_file_offset);
  gathered->real->pMethods = nullptr;
  gathered->gathered = nullptr;
  gathered->gathered_size = 0;
  gathered->gathered_offset = 0;
  gathered->commit_page_next = false;
  gathered->writeback_fd = -1;
  gathered->unsent_size = 0;
  gathered->unsynced = 0;
  gathered->checkpointing = false;
  gathered->checkpoint_unreserved = false;
  const int code = inner->xOpen(inner, name, gathered->real, flags, out_flags);
  if (code != SQLITE_OK) {
    // SQLite closes only what it sees opened: the inner file is closed here.
    if (gathered->real->pMethods) gathered->real->pMethods->xClose(gathered->real);
    return code;
  }
  // Without it the log is written as before, only not handed over early. (The database file gets
  // no such descriptor: closing a second descriptor of it would drop the process's locks on it.)
  if (log) gathered->writeback_fd = ::open(name, O_RDONLY | O_CLOEXEC);
  gathered->base.pMethods = log ? &log_methods : &database_methods;
  return SQLITE_OK;
}

// Everything but opening is the default layer's: a call goes to it, with its own pointer.
template <auto Method>
struct ForwardedToDefault;
template <class Result, class... Arguments, Result (*sqlite3_vfs::*Method)(sqlite3_vfs*, Arguments...)>
struct ForwardedToDefault<Method> {
  static Result call(sqlite3_vfs*, Arguments... arguments) {
    return (default_vfs()->*Method)(default_vfs(), arguments...);
  }
};

template <auto... Methods>
void forward_to_default(sqlite3_vfs& vfs) {
  ((vfs.*Methods = ForwardedToDefault<Methods>::call), ...);
}

}  // namespace

const char* gathered_writes_vfs_name() {
  static sqlite3_vfs vfs{};
  static const bool registered = [] {
    sqlite3_vfs* inner = default_vfs();
    // Version 2 at most: the system-call overrides of version 3 belong to the default layer.
    if (!inner || inner->iVersion < 2) return false;
    vfs.iVersion = 2;
    vfs.szOsFile = static_cast<int>(real_file_offset) + inner->szOsFile;
    vfs.mxPathname = inner->mxPathname;
    vfs.zName = "sonvella-gathered-writes";
    vfs.xOpen = gathered_open;
    forward_to_default<&sqlite3_vfs::xDelete, &sqlite3_vfs::xAccess, &sqlite3_vfs::xFullPathname,
                       &sqlite3_vfs::xDlOpen, &sqlite3_vfs::xDlError, &sqlite3_vfs::xDlSym, &sqlite3_vfs::xDlClose,
                       &sqlite3_vfs::xRandomness, &sqlite3_vfs::xSleep, &sqlite3_vfs::xCurrentTime,
                       &sqlite3_vfs::xGetLastError, &sqlite3_vfs::xCurrentTimeInt64>(vfs);
    return sqlite3_vfs_register(&vfs, 0) == SQLITE_OK;
  }();
  return registered ? vfs.zName : nullptr;
}

}  // namespace sonvella::sql
