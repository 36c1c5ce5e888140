// sonvella-cli: runs one command through the real dispatcher, without a window, and prints every
// event and then the answer as JSON lines. The quickest end-to-end check of a native command.
//   sonvella-cli [--until EVENT] [--timeout SECONDS] invoke NAME [JSON]
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "apps/desktop/program_core.h"
#include "platform/main_loop.h"

namespace sonvella {
namespace {

struct CliOptions {
  std::optional<std::string> until;
  double timeout_seconds = 120;
  std::string command;
  std::string arguments = "{}";
};

std::optional<CliOptions> parse_options(int argc, char** argv) {
  CliOptions options;
  int i = 1;
  for (; i < argc; ++i) {
    const std::string word = argv[i];
    if (word == "--until" && i + 1 < argc) options.until = argv[++i];
    else if (word == "--timeout" && i + 1 < argc) options.timeout_seconds = std::atof(argv[++i]);
    else break;
  }
  if (i >= argc || std::string(argv[i]) != "invoke" || i + 1 >= argc) return std::nullopt;
  options.command = argv[i + 1];
  if (i + 2 < argc) options.arguments = argv[i + 2];
  return options;
}

std::string dump(const nlohmann::ordered_json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Everything the CLI prints goes through here, one whole line at a time.
class Output {
 public:
  void line(const nlohmann::ordered_json& value) {
    std::lock_guard lock(mutex_);
    if (finished_) return;
    std::printf("%s\n", dump(value).c_str());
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

 private:
  std::mutex mutex_;
  bool finished_ = false;
};

}  // namespace
}  // namespace sonvella

int main(int argc, char** argv) {
  using namespace sonvella;
  const auto options = parse_options(argc, argv);
  if (!options) {
    std::fprintf(stderr, "usage: sonvella-cli [--until EVENT] [--timeout SECONDS] invoke NAME [JSON]\n");
    return 2;
  }
  auto arguments = nlohmann::json::parse(options->arguments, nullptr, false);
  if (arguments.is_discarded()) {
    std::printf("{\"error\":\"The arguments aren't valid JSON.\"}\n");
    return 1;
  }

  auto core = build_program_core();
  App& app = *core->app;
  Output output;

  // Waits for the answer and, when asked, for one event of a given name.
  std::mutex mutex;
  std::condition_variable changed;
  std::optional<CommandResult> answer;
  bool event_seen = !options->until.has_value();
  // Events of the start-up (the library's first scan) are not the command's: only what comes
  // after the call is printed and counted.
  std::atomic<bool> invoked{false};
  const auto finish_when_ready = [&] {
    std::lock_guard lock(mutex);
    if (!answer || !event_seen) return;
    if (*answer) {
      const auto& value = (*answer)->value;
      nlohmann::ordered_json line;
      if (const auto* json = std::get_if<nlohmann::ordered_json>(&value)) line["answer"] = *json;
      else line["answer"] = {{"bytes", std::get<Bytes>(value).size()}};
      output.finish(line, 0);
    } else {
      output.finish({{"error", answer->error()}}, 1);
    }
  };

  app.events().subscribe([&](const Event& event) {
    if (!invoked) return;
    output.line({{"event", event.name}, {"payload", event.payload}});
    if (options->until && event.name == *options->until) {
      {
        std::lock_guard lock(mutex);
        event_seen = true;
      }
      // Not under the bus's lock for longer than needed: finishing only prints and posts.
      finish_when_ready();
    }
  });

  std::thread invoker([&] {
    start_opening_library(app).wait();
    CommandCall call{options->command, std::move(arguments), {}};
    invoked = true;
    const bool known = core->dispatcher->invoke_handler(std::move(call), [&](CommandResult result) {
      {
        std::lock_guard lock(mutex);
        answer = std::move(result);
      }
      finish_when_ready();
    });
    if (!known) output.finish({{"error", command_not_found_text(options->command)}}, 1);
  });
  invoker.detach();

  std::thread timer([&output, seconds = options->timeout_seconds, until = options->until] {
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    output.finish({{"error", until ? "Timed out waiting for the event " + *until : std::string("Timed out")}}, 1);
  });
  timer.detach();

  const int code = platform::MainLoop::run();
  std::fflush(stdout);
  // Background threads (the library's workers, the timer) are not joined: the answer is out.
  std::_Exit(code);
}
