// bench_card_write [--large-mib N] [--small N] [--rounds N] [--writers N] [--card DIR] [--program PATH]...:
// starts the headless program, chooses a card folder and writes the files of two sets to it through
// the bridge over HTTP, as the page does (fs_write_open, fs_write_chunk of 1 MiB each, each call
// awaiting the previous answer, fs_write_close): by one writer, a file at a time, and by two
// writers each with a file of its own, as a card sync copies two files at once. The same writes
// also go straight into the program's file code in this process, which shows the bridge's share
// and where the file work's time goes (writes, write-back starts, fsyncs, renames). Beside them,
// cp and sync -f copy the same files into another folder of the same file system. Each round
// measures every side once, in an order that turns from round to round, each side starting from
// emptied folders with nothing left to write back (an untimed sync -f) and with the sources in the
// page cache. Prints the medians of MB/s, of the seconds spent in opens, chunks and closes, and of
// the paired ratios (cp's seconds over the side's in the same round) with their spread.
// --writers N measures N writers alone; --program, given once or more, runs other builds of the
// program in the same rounds (an earlier one, to compare in the same conditions).
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <httplib.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <random>
#include <stdexcept>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "apps/desktop/cards/card_paths.h"
#include "apps/desktop/cards/card_writes.h"
#include "apps/desktop/cards/cards_state.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
constexpr std::size_t MiB = std::size_t{1} << 20;

struct Program {
  pid_t pid = -1;
  std::string host;  // <label>.sonvella.localhost:PORT
  int port = 0;
  std::string cookie;
  std::string key;
};

// Ends the started program however the bench ends: a program left running would keep the
// caller's output open, and whoever reads it would wait for ever.
struct ProgramGuard {
  pid_t pid = -1;
  ~ProgramGuard() {
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
  }
};

// The page reads its invoke key from an HTML attribute, whose entities stand for '&', '<', '>'
// and '"' (all but the last are in the key's alphabet).
std::string attribute_value(std::string_view written) {
  std::string value;
  for (std::size_t at = 0; at < written.size();) {
    bool replaced = false;
    for (const auto& [entity, character] : {std::pair<std::string_view, char>{"&amp;", '&'}, {"&lt;", '<'},
                                            {"&gt;", '>'}, {"&quot;", '"'}})
      if (written.substr(at).starts_with(entity)) {
        value += character;
        at += entity.size();
        replaced = true;
        break;
      }
    if (!replaced) value += written[at++];
  }
  return value;
}

// Runs the program headless in fresh folders and reads the address it prints first. The guard
// owns the program from the moment it runs; its standard error goes to a log named after home (home0.log).
Program start_program(const std::string& executable, const fs::path& home, ProgramGuard& guard) {
  int out[2];
  if (::pipe(out) != 0) throw std::runtime_error("pipe");
  const auto log = home.string() + ".log";
  const pid_t pid = ::fork();
  if (pid == 0) {
    // Killed with the bench, even by a signal the bench can't catch.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    ::dup2(out[1], 1);
    const int error_log = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (error_log >= 0) ::dup2(error_log, 2);
    ::close(out[0]);
    for (const char* name : {"data", "config", "cache", "runtime"}) fs::create_directories(home / name);
    ::setenv("SONVELLA_HEADLESS", "1", 1);
    ::setenv("SONVELLA_PORT", "0", 1);
    ::setenv("SONVELLA_SERVER", "http://127.0.0.1:9", 1);
    ::setenv("SONVELLA_UPDATE_MANIFEST_URL", "http://127.0.0.1:9/none", 1);
    ::setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (home / "cache").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (home / "runtime").c_str(), 1);
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
    ::execl(executable.c_str(), executable.c_str(), static_cast<char*>(nullptr));
    std::_Exit(127);
  }
  guard.pid = pid;
  ::close(out[1]);
  std::string address;
  char c;
  while (::read(out[0], &c, 1) == 1 && c != '\n') address += c;
  // Later output is left unread; the program writes little.
  Program program;
  program.pid = pid;
  const auto scheme_end = address.find("://");
  const auto path_start = address.find('/', scheme_end + 3);
  if (scheme_end == std::string::npos || path_start == std::string::npos)
    throw std::runtime_error("the program printed no address: " + address);
  program.host = address.substr(scheme_end + 3, path_start - scheme_end - 3);
  program.port = std::stoi(program.host.substr(program.host.rfind(':') + 1));

  httplib::Client client("127.0.0.1", program.port);
  const httplib::Headers host{{"Host", program.host}};
  auto entry = client.Get(address.substr(path_start), host);
  if (!entry) throw std::runtime_error("the entry address didn't answer");
  const auto set_cookie = entry->get_header_value("Set-Cookie");
  program.cookie = set_cookie.substr(0, set_cookie.find(';'));
  auto page = client.Get("/", {{"Host", program.host}, {"Cookie", program.cookie}});
  if (!page) throw std::runtime_error("the page didn't answer");
  const std::string marker = R"(<meta name="sonvella-invoke-key" content=")";
  const auto at = page->body.find(marker);
  if (at == std::string::npos) throw std::runtime_error("the page has no invoke key");
  const auto start = at + marker.size();
  program.key = attribute_value(std::string_view(page->body).substr(start, page->body.find('"', start) - start));
  return program;
}

class Bridge {
 public:
  explicit Bridge(const Program& program) : program_(program), client_("127.0.0.1", program.port) {
    client_.set_keep_alive(true);
    client_.set_tcp_nodelay(true);
    client_.set_read_timeout(600);
  }
  nlohmann::json call(const std::string& name, const nlohmann::json& args) {
    return answer(client_.Post("/__ipc/" + name, headers({}), args.dump(), "application/json"), name);
  }
  // The chunk goes out from the caller's buffer as it is: the client's plain Post would first copy
  // it into a string of its own, a cost of the bench and not of the program.
  void chunk(std::uint64_t id, const char* bytes, std::size_t size) {
    answer(client_.Post("/__ipc/fs_write_chunk", headers({{"x-write-id", std::to_string(id)}}), size,
                        [bytes](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                          return sink.write(bytes + offset, length);
                        },
                        "application/octet-stream"),
           "fs_write_chunk");
  }

 private:
  httplib::Headers headers(httplib::Headers extra) const {
    extra.emplace("Host", program_.host);
    extra.emplace("Cookie", program_.cookie);
    extra.emplace("X-Sonvella-Invoke-Key", program_.key);
    return extra;
  }
  static nlohmann::json answer(const httplib::Result& result, const std::string& name) {
    if (!result) throw std::runtime_error(name + ": no answer");
    if (result->status != 200) throw std::runtime_error(name + ": " + result->body);
    return nlohmann::json::parse(result->body);
  }
  const Program& program_;
  httplib::Client client_;
};

struct FileSet {
  std::string title;
  std::vector<fs::path> files;
  std::uint64_t bytes = 0;
};

FileSet make_files(const fs::path& folder, const std::string& title, std::size_t count, std::size_t size) {
  fs::create_directories(folder);
  FileSet set{title, {}, 0};
  std::mt19937_64 random(count * 31 + size);
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < count; ++i) {
    for (std::size_t k = 0; k + 8 <= size; k += 8) {
      const auto value = random();
      std::memcpy(bytes.data() + k, &value, 8);
    }
    const auto path = folder / fmt::format("{:04} track.flac", i);
    if (!fs::exists(path) || fs::file_size(path) != size) std::ofstream(path, std::ios::binary) << bytes;
    set.files.push_back(path);
    set.bytes += size;
  }
  return set;
}

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Seconds of the whole write and of its three kinds of call, summed over the writers: the opens,
// the chunks (the bytes' way into the file) and the closes (each flushes its file and folder).
struct WriteTimes {
  double total = 0, opening = 0, chunks = 0, closing = 0;
};

// One writer's way to the card: the three calls of a write.
class CardChannel {
 public:
  virtual ~CardChannel() = default;
  virtual std::uint64_t open(const std::string& rel) = 0;
  virtual void chunk(std::uint64_t id, const char* bytes, std::size_t size) = 0;
  virtual void close(std::uint64_t id) = 0;
};

// Through the program's bridge over HTTP, on a connection of its own.
class BridgeChannel final : public CardChannel {
 public:
  BridgeChannel(const Program& program, fs::path card) : bridge_(program), card_(std::move(card)) {}
  std::uint64_t open(const std::string& rel) override {
    return bridge_.call("fs_write_open", {{"root", card_.string()}, {"rel", rel}}).get<std::uint64_t>();
  }
  void chunk(std::uint64_t id, const char* bytes, std::size_t size) override { bridge_.chunk(id, bytes, size); }
  void close(std::uint64_t id) override { bridge_.call("fs_write_close", {{"id", id}}); }

 private:
  Bridge bridge_;
  fs::path card_;
};

// Straight into the program's file code in this process: the same work without the bridge.
class InProcessChannel final : public CardChannel {
 public:
  InProcessChannel(sonvella::Cards& cards, fs::path card) : cards_(cards), card_(std::move(card)) {}
  std::uint64_t open(const std::string& rel) override {
    auto path = sonvella::resolve_card_path(cards_, card_.string(), rel);
    if (!path) throw std::runtime_error("in-process open: " + path.error());
    return checked(sonvella::open_card_write(cards_, *path), "open");
  }
  void chunk(std::uint64_t id, const char* bytes, std::size_t size) override {
    const auto written =
        sonvella::write_card_chunk(cards_, id, std::span(reinterpret_cast<const std::uint8_t*>(bytes), size));
    if (!written) throw std::runtime_error("in-process chunk: " + written.error());
  }
  void close(std::uint64_t id) override { checked(sonvella::close_card_write(cards_, id), "close"); }

 private:
  static std::uint64_t checked(const std::expected<std::uint64_t, std::string>& answer, const std::string& what) {
    if (!answer) throw std::runtime_error("in-process " + what + ": " + answer.error());
    return *answer;
  }
  sonvella::Cards& cards_;
  fs::path card_;
};

// The set's files into `folder` of the card, each file by one writer with its calls one after
// another; the writers take the next file as they finish one.
WriteTimes write_files(const std::vector<std::unique_ptr<CardChannel>>& channels, const std::string& folder,
                       const FileSet& set) {
  std::atomic<std::size_t> next{0};
  std::mutex sums_mutex;
  WriteTimes times;
  std::exception_ptr failure;
  const auto start = Clock::now();
  const auto work = [&](CardChannel& channel) {
    WriteTimes mine;
    try {
      std::vector<char> buffer(MiB);
      for (std::size_t at; (at = next++) < set.files.size();) {
        const auto& file = set.files[at];
        const auto open_start = Clock::now();
        const auto id = channel.open(folder + "/" + file.filename().string());
        mine.opening += seconds_since(open_start);
        std::ifstream in(file, std::ios::binary);
        while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || in.gcount() > 0) {
          const auto chunk_start = Clock::now();
          channel.chunk(id, buffer.data(), static_cast<std::size_t>(in.gcount()));
          mine.chunks += seconds_since(chunk_start);
          if (in.eof()) break;
        }
        const auto close_start = Clock::now();
        channel.close(id);
        mine.closing += seconds_since(close_start);
      }
    } catch (...) {
      next = set.files.size();
      std::lock_guard lock(sums_mutex);
      failure = std::current_exception();
    }
    std::lock_guard lock(sums_mutex);
    times.opening += mine.opening;
    times.chunks += mine.chunks;
    times.closing += mine.closing;
  };
  std::vector<std::thread> others;
  for (std::size_t i = 1; i < channels.size(); ++i) others.emplace_back(work, std::ref(*channels[i]));
  work(*channels.front());
  for (auto& thread : others) thread.join();
  if (failure) std::rethrow_exception(failure);
  times.total = seconds_since(start);
  return times;
}

void run_shell(const std::string& command) {
  if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
}

// Write-back that an earlier side left (or anyone else on the file system) is done before a side
// starts, so that neither pays for the other's.
void settle(const fs::path& folder) { run_shell(fmt::format("sync -f '{}'", folder.string())); }

double copy_with_cp(const FileSet& set, const fs::path& target) {
  const auto source = set.files.front().parent_path();
  const auto start = Clock::now();
  run_shell(fmt::format("cp '{}'/* '{}' && sync -f '{}'", source.string(), target.string(), target.string()));
  return seconds_since(start);
}

// Both sides read their sources from the page cache.
void warm(const FileSet& set) {
  std::vector<char> buffer(MiB);
  for (const auto& file : set.files) {
    std::ifstream in(file, std::ios::binary);
    while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()))) {
    }
  }
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t middle = values.size() / 2;
  return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// One side under test: a program through its bridge, or the file code in this process
// (`program` empty); its own card folder and the figures of its rounds.
struct Subject {
  std::string name;
  std::string executable;
  fs::path card;
  ProgramGuard guard;
  Program program;
  std::vector<double> seconds, opening, chunks, closing;
  std::vector<sonvella::CardWriteSteps> steps;  // the in-process side's only

  bool in_process() const { return executable.empty(); }
  void clear_figures() {
    seconds.clear();
    opening.clear();
    chunks.clear();
    closing.clear();
    steps.clear();
  }
};

sonvella::CardWriteSteps steps_between(const sonvella::CardWriteSteps& before, const sonvella::CardWriteSteps& after) {
  return {after.writing - before.writing,
          after.starting_write_back - before.starting_write_back,
          after.early_flushes - before.early_flushes,
          after.flushing_files - before.flushing_files,
          after.renaming - before.renaming,
          after.flushing_folders - before.flushing_folders};
}

// The median of one step over the rounds.
double median_step(const std::vector<sonvella::CardWriteSteps>& steps, double sonvella::CardWriteSteps::*step) {
  std::vector<double> values;
  for (const auto& round : steps) values.push_back(round.*step);
  return median(values);
}

void print_steps(const std::vector<sonvella::CardWriteSteps>& steps) {
  using Steps = sonvella::CardWriteSteps;
  std::printf("  its file work, s: writes %.2f, write-back starts %.2f, file fsyncs %.2f, renames %.2f, folder fsyncs "
              "%.2f; early flushes %.2f (a thread of their own)\n",
              median_step(steps, &Steps::writing), median_step(steps, &Steps::starting_write_back),
              median_step(steps, &Steps::flushing_files), median_step(steps, &Steps::renaming),
              median_step(steps, &Steps::flushing_folders), median_step(steps, &Steps::early_flushes));
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t large_mib = 1024;
  std::size_t small_count = 2000;
  int rounds = 7;
  fs::path top = fs::temp_directory_path() / "sonvella-bench-cards";
  std::vector<std::string> executables;
  std::vector<std::size_t> writer_counts{1, 2};
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    if (option == "--large-mib") large_mib = std::stoul(argv[i + 1]);
    else if (option == "--small") small_count = std::stoul(argv[i + 1]);
    else if (option == "--rounds") rounds = std::max(1, std::stoi(argv[i + 1]));
    else if (option == "--card") top = argv[i + 1];
    else if (option == "--program") executables.push_back(argv[i + 1]);
    else if (option == "--writers") writer_counts = {std::max<std::size_t>(1, std::stoul(argv[i + 1]))};
  }
  if (executables.empty()) executables.push_back(SONVELLA_PROGRAM);
  try {
    const auto sources = top / "sources";
    std::vector<FileSet> sets;
    if (large_mib >= 5) sets.push_back(make_files(sources / "large", "5 MiB files", large_mib / 5, 5 * MiB));
    if (small_count > 0) sets.push_back(make_files(sources / "small", "40 KiB files", small_count, 40 * 1024));
    const auto copies = top / "cp";
    std::vector<std::unique_ptr<Subject>> subjects;
    for (std::size_t i = 0; i < executables.size(); ++i) {
      auto subject = std::make_unique<Subject>();
      subject->executable = executables[i];
      subject->name = executables[i];
      subject->card = top / fmt::format("card{}", i);
      fs::remove_all(subject->card);
      fs::create_directories(subject->card);
      const auto home = top / fmt::format("home{}", i);
      fs::remove_all(home);
      subject->program = start_program(subject->executable, home, subject->guard);
      Bridge(subject->program).call("card_use", {{"playerId", "bench"}, {"path", subject->card.string()}});
      subjects.push_back(std::move(subject));
    }
    sonvella::Cards in_process_cards;
    {
      auto subject = std::make_unique<Subject>();
      subject->name = "in-process (no bridge)";
      subject->card = top / "card-in-process";
      fs::remove_all(subject->card);
      fs::create_directories(subject->card);
      in_process_cards.allow_root(subject->card.string());
      subjects.push_back(std::move(subject));
    }
    const auto channels_of = [&](const Subject& subject, std::size_t count) {
      std::vector<std::unique_ptr<CardChannel>> channels;
      for (std::size_t i = 0; i < count; ++i)
        if (subject.in_process()) channels.push_back(std::make_unique<InProcessChannel>(in_process_cards, subject.card));
        else channels.push_back(std::make_unique<BridgeChannel>(subject.program, subject.card));
      return channels;
    };

    std::printf("%d rounds, medians; ratio = cp's seconds over the side's in the same round (lowest-highest);\n"
                "a writer writes one file at a time, each call awaiting the previous answer; calls' seconds are summed "
                "over the writers\n",
                rounds);
    std::printf("%-13s %-7s %-28s %6s %7s %7s %8s %8s %8s %17s\n", "set", "writers", "side", "MB", "MB/s", "opens s",
                "chunks s", "closes s", "cp MB/s", "ratio");
    for (const auto& set : sets) {
      warm(set);
      const std::string folder = set.title.substr(0, set.title.find(' '));
      for (const std::size_t writers : writer_counts) {
        std::vector<double> cp_seconds;
        for (auto& subject : subjects) subject->clear_figures();
        // Side k of a round is subject k, or cp for k == subjects.size().
        const std::size_t sides = subjects.size() + 1;
        for (int round = 0; round < rounds; ++round) {
          for (std::size_t turn = 0; turn < sides; ++turn) {
            const std::size_t side = (turn + static_cast<std::size_t>(round)) % sides;
            if (side == subjects.size()) {
              fs::remove_all(copies);
              fs::create_directories(copies);
              settle(copies);
              cp_seconds.push_back(copy_with_cp(set, copies));
              continue;
            }
            auto& subject = *subjects[side];
            fs::remove_all(subject.card / folder);
            if (subject.in_process()) fs::create_directories(subject.card / folder);
            else Bridge(subject.program).call("fs_mkdir", {{"root", subject.card.string()}, {"rel", folder}});
            settle(subject.card);
            const auto channels = channels_of(subject, writers);
            const auto steps_before = sonvella::card_write_steps();
            const auto times = write_files(channels, folder, set);
            if (subject.in_process()) subject.steps.push_back(steps_between(steps_before, sonvella::card_write_steps()));
            subject.seconds.push_back(times.total);
            subject.opening.push_back(times.opening);
            subject.chunks.push_back(times.chunks);
            subject.closing.push_back(times.closing);
          }
        }
        const double megabytes = static_cast<double>(set.bytes) / 1e6;
        for (const auto& subject : subjects) {
          std::vector<double> ratios;
          for (int round = 0; round < rounds; ++round) ratios.push_back(cp_seconds[round] / subject->seconds[round]);
          const auto [lowest, highest] = std::minmax_element(ratios.begin(), ratios.end());
          std::string name = subject->name;
          if (name.size() > 28) name = "..." + name.substr(name.size() - 25);
          // Against the first program in the same rounds: how much faster (above 1) this side writes.
          std::string against_first;
          if (subject != subjects.front()) {
            std::vector<double> speedups;
            for (int round = 0; round < rounds; ++round)
              speedups.push_back(subjects.front()->seconds[round] / subject->seconds[round]);
            against_first = fmt::format(" {:.2f}x the first", median(speedups));
          }
          std::printf("%-13s %-7zu %-28s %6.0f %7.1f %7.2f %8.2f %8.2f %8.1f %6.2fx (%.2f-%.2f)%s\n", set.title.c_str(),
                      writers, name.c_str(), megabytes, megabytes / median(subject->seconds), median(subject->opening),
                      median(subject->chunks), median(subject->closing), megabytes / median(cp_seconds), median(ratios),
                      *lowest, *highest, against_first.c_str());
          if (subject->in_process()) print_steps(subject->steps);
        }
        std::fflush(stdout);
      }
    }
    std::printf("target: at least 0.8x of cp for the 5 MiB files\n");
    for (const auto& subject : subjects) fs::remove_all(subject->card);
    subjects.clear();
    fs::remove_all(copies);
    for (std::size_t i = 0; i < executables.size(); ++i) fs::remove_all(top / fmt::format("home{}", i));
  } catch (const std::exception& error) {
    std::fprintf(stderr, "bench_card_write: %s\n", error.what());
    return 1;
  }
  return 0;
}
