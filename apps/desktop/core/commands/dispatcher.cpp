#include "apps/desktop/core/commands/dispatcher.h"

#include <fmt/format.h>

#include <exception>
#include <memory>
#include <optional>

#include "apps/desktop/core/app.h"
#include "platform/main_loop.h"

namespace sonvella {
namespace {

// A handler that throws still answers its call, with one sentence, and the program goes on.
CommandResult run_guarded(const CommandSpec& spec, App& app, const CommandCall& call) {
  try {
    return spec.run(app, call);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "Command %s failed: %s\n", call.name.c_str(), error.what());
    return std::unexpected(std::string("Something went wrong in Sonvella. Try again."));
  } catch (...) {
    std::fprintf(stderr, "Command %s failed.\n", call.name.c_str());
    return std::unexpected(std::string("Something went wrong in Sonvella. Try again."));
  }
}

}  // namespace

std::string command_not_found_text(std::string_view name) { return fmt::format("Command {} not found", name); }

std::optional<std::string> Dispatcher::refusal(const CommandCall& call) const {
  return gate_ ? gate_(call) : std::nullopt;
}

bool Dispatcher::invoke_handler(CommandCall call, CommandResponder respond) {
  if (auto refused = refusal(call)) {
    respond(std::unexpected(std::move(*refused)));
    return true;
  }
  const CommandSpec* spec = table_.find(call.name);
  if (!spec) return false;
  auto shared_call = std::make_shared<CommandCall>(std::move(call));
  auto job = [spec, &app = app_, shared_call, respond = std::move(respond)] {
    respond(run_guarded(*spec, app, *shared_call));
  };
  if (spec->form == CommandForm::task) {
    app_.tasks().spawn(std::move(job));
  } else if (platform::MainLoop::on_loop_thread()) {
    job();
  } else {
    platform::MainLoop::post(std::move(job));
  }
  return true;
}

std::optional<CommandResult> Dispatcher::invoke_and_wait(const CommandCall& call) {
  if (auto refused = refusal(call)) return std::unexpected(std::move(*refused));
  const CommandSpec* spec = table_.find(call.name);
  if (!spec) return std::nullopt;
  if (spec->form == CommandForm::task) return run_guarded(*spec, app_, call);
  std::optional<CommandResult> answer;
  // The loop ended with the command still queued: the program is ending, and the page hears so
  // rather than its request holding the end up for ever.
  if (!platform::MainLoop::run_and_wait([&] { answer = run_guarded(*spec, app_, call); }))
    return std::unexpected(std::string("Sonvella is closing."));
  return std::move(*answer);
}

}  // namespace sonvella
