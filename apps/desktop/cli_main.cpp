// sonvella-cli: runs commands through the real dispatcher, without a window, and prints every event
// and each answer as JSON lines. The quickest end-to-end check of a native command.
//   sonvella-cli [--until EVENT[=STATE[,STATE…]]] [--timeout SECONDS] CLAUSE [CLAUSE…]
//   CLAUSE: invoke NAME [JSON] [--body FILE] [--header NAME:VALUE]… [--out FILE]
// The clauses run in order in one process, so what one command leaves (a loaded disc, a chosen
// card) is there for the next; a failing command ends the run. `--body` sends the file's bytes as
// the command's raw payload, `--header` adds a header to that call, `--out` writes a raw-bytes
// answer to FILE. `--until` also waits for an event after the calls began; with `=STATE…` only
// for one whose payload's "state" is one of those.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "apps/desktop/library/library.h"
#include "apps/desktop/program_core.h"
#include "common/text.h"
#include "platform/atomic_file.h"
#include "platform/main_loop.h"

namespace sonvella {
namespace {

struct Clause {
  std::string command;
  std::optional<std::string> arguments;  // JSON text
  std::optional<std::string> body_file;
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<std::string> out_file;
};

struct UntilEvent {
  std::string name;
  std::vector<std::string> states;  // empty: any payload
  bool matches(const Event& event) const {
    if (event.name != name) return false;
    if (states.empty()) return true;
    const auto state = event.payload.find("state");
    if (state == event.payload.end() || !state->is_string()) return false;
    for (const auto& wanted : states)
      if (*state == wanted) return true;
    return false;
  }
};

struct CliOptions {
  std::optional<UntilEvent> until;
  double timeout_seconds = 120;
  std::vector<Clause> clauses;
};

UntilEvent parse_until(const std::string& text) {
  UntilEvent until;
  const auto equals = text.find('=');
  until.name = text.substr(0, equals);
  if (equals == std::string::npos) return until;
  std::string rest = text.substr(equals + 1);
  for (std::size_t start = 0;;) {
    const auto comma = rest.find(',', start);
    until.states.push_back(rest.substr(start, comma - start));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return until;
}

std::optional<CliOptions> parse_options(int argc, char** argv) {
  CliOptions options;
  int i = 1;
  for (; i < argc; ++i) {
    const std::string word = argv[i];
    if (word == "--until" && i + 1 < argc) options.until = parse_until(argv[++i]);
    else if (word == "--timeout" && i + 1 < argc) options.timeout_seconds = std::atof(argv[++i]);
    else break;
  }
  while (i < argc) {
    if (std::string(argv[i]) != "invoke" || i + 1 >= argc) return std::nullopt;
    Clause clause;
    clause.command = argv[i + 1];
    i += 2;
    if (i < argc && std::string(argv[i]) != "invoke" && !std::string(argv[i]).starts_with("--"))
      clause.arguments = argv[i++];
    for (; i < argc; ++i) {
      const std::string word = argv[i];
      if (word == "--body" && i + 1 < argc) clause.body_file = argv[++i];
      else if (word == "--out" && i + 1 < argc) clause.out_file = argv[++i];
      else if (word == "--header" && i + 1 < argc) {
        const std::string pair = argv[++i];
        const auto colon = pair.find(':');
        if (colon == std::string::npos) return std::nullopt;
        clause.headers.emplace_back(ascii_lower(pair.substr(0, colon)), pair.substr(colon + 1));
      } else break;
    }
    options.clauses.push_back(std::move(clause));
  }
  if (options.clauses.empty()) return std::nullopt;
  return options;
}

// The call of one clause, or the sentence that says why it can't be made.
std::expected<CommandCall, std::string> make_call(const Clause& clause) {
  CommandCall call{clause.command, nlohmann::json::object(), clause.headers};
  if (clause.body_file) {
    if (clause.arguments) return std::unexpected(std::string("Give either JSON or --body, not both."));
    const auto bytes = platform::read_whole_file(*clause.body_file);
    if (!bytes) return std::unexpected("Couldn't read " + *clause.body_file + ".");
    call.payload = Bytes(bytes->begin(), bytes->end());
    return call;
  }
  if (clause.arguments) {
    auto arguments = nlohmann::json::parse(*clause.arguments, nullptr, false);
    if (arguments.is_discarded()) return std::unexpected(std::string("The arguments aren't valid JSON."));
    call.payload = std::move(arguments);
  }
  return call;
}

std::string dump(const nlohmann::ordered_json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Everything the CLI prints goes through here, one whole line at a time.
class Output {
 public:
  void line(const nlohmann::ordered_json& value) { text_line(dump(value)); }
  void text_line(const std::string& text) {
    std::lock_guard lock(mutex_);
    if (finished_) return;
    std::printf("%s\n", text.c_str());
    std::fflush(stdout);
  }
  // The last line; later events are no longer printed.
  void finish(const nlohmann::ordered_json& value, int exit_code) {
    {
      std::lock_guard lock(mutex_);
      if (finished_) return;
      std::printf("%s\n", dump(value).c_str());
      std::fflush(stdout);
      finished_ = true;
    }
    platform::MainLoop::quit(exit_code);
  }
  // Ends the run after the lines already printed.
  void end(int exit_code) {
    {
      std::lock_guard lock(mutex_);
      if (finished_) return;
      finished_ = true;
    }
    platform::MainLoop::quit(exit_code);
  }

 private:
  std::mutex mutex_;
  bool finished_ = false;
};

// The answer line of a successful command; a raw-bytes answer goes to `out_file` when one is named.
std::expected<nlohmann::ordered_json, std::string> answer_line(const CommandReply& reply, const Clause& clause) {
  nlohmann::ordered_json line;
  if (const auto* json = std::get_if<nlohmann::ordered_json>(&reply.value)) {
    line["answer"] = *json;
    return line;
  }
  const Bytes& bytes = std::get<Bytes>(reply.value);
  if (clause.out_file) {
    auto file = platform::AtomicFile::open(*clause.out_file);
    if (!file) return std::unexpected("Couldn't write " + *clause.out_file + ": " + file.error());
    auto written = file->write(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    if (written) written = file->commit();
    if (!written) return std::unexpected("Couldn't write " + *clause.out_file + ": " + written.error());
  }
  line["answer"] = {{"bytes", bytes.size()}};
  return line;
}

}  // namespace
}  // namespace sonvella

int main(int argc, char** argv) {
  using namespace sonvella;
  const auto options = parse_options(argc, argv);
  if (!options) {
    std::fprintf(stderr,
                 "usage: sonvella-cli [--until EVENT[=STATE,…]] [--timeout SECONDS] invoke NAME [JSON] "
                 "[--body FILE] [--header NAME:VALUE]… [--out FILE] [invoke …]\n");
    return 2;
  }
  std::vector<CommandCall> calls;
  for (const auto& clause : options->clauses) {
    auto call = make_call(clause);
    if (!call) {
      std::printf("%s\n", dump({{"error", call.error()}}).c_str());
      return 1;
    }
    calls.push_back(std::move(*call));
  }

  auto core = build_program_core();
  App& app = *core->app;
  Output output;

  // Every answer, and when asked one matching event, end the run.
  std::mutex mutex;
  bool answered = false;
  bool event_seen = !options->until.has_value();
  // Events of the start-up (the library's first scan) are not the commands': only what comes
  // after the first call is printed and counted.
  std::atomic<bool> invoked{false};
  const auto end_when_ready = [&] {
    std::lock_guard lock(mutex);
    if (answered && event_seen) output.end(0);
  };

  app.events().subscribe([&](const Event& event) {
    if (!invoked) return;
    output.text_line("{\"event\":" + dump(event.name) + ",\"payload\":" + event.payload_text() + "}");
    if (options->until && options->until->matches(event)) {
      {
        std::lock_guard lock(mutex);
        event_seen = true;
      }
      // Not under the bus's lock for longer than needed: ending only posts a quit.
      end_when_ready();
    }
  });

  std::thread invoker([&] {
    wait_for_first_library_try(app, start_opening_library(app));
    invoked = true;
    for (std::size_t i = 0; i < calls.size(); ++i) {
      const Clause& clause = options->clauses[i];
      std::promise<CommandResult> result;
      auto answer = result.get_future();
      const bool known = core->dispatcher->invoke_handler(
          std::move(calls[i]), [&result](CommandResult reply) { result.set_value(std::move(reply)); });
      if (!known) return output.finish({{"error", command_not_found_text(clause.command)}}, 1);
      const CommandResult reply = answer.get();
      if (!reply) return output.finish({{"error", reply.error()}}, 1);
      auto line = answer_line(*reply, clause);
      if (!line) return output.finish({{"error", line.error()}}, 1);
      output.line(*line);
    }
    {
      std::lock_guard lock(mutex);
      answered = true;
    }
    end_when_ready();
  });
  invoker.detach();

  std::thread timer([&output, seconds = options->timeout_seconds, until = options->until] {
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    output.finish({{"error", until ? "Timed out waiting for the event " + until->name : std::string("Timed out")}}, 1);
  });
  timer.detach();

  const int code = platform::MainLoop::run();
  std::fflush(stdout);
  // Background threads (the library's workers, the timer) are not joined: the answers are out.
  std::_Exit(code);
}
