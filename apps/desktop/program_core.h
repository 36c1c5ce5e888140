// What the windowed program and sonvella-cli share: the application handle with its managed
// states, the command table and dispatcher, and the library being opened.
#pragma once
#include <future>
#include <memory>

#include "apps/desktop/core/app.h"
#include "apps/desktop/core/commands/command_table.h"
#include "apps/desktop/core/commands/dispatcher.h"
#include "apps/desktop/shell/app_context.h"

namespace sonvella {

struct ProgramCore {
  AppContext context;
  std::unique_ptr<App> app;
  CommandTable commands;
  std::unique_ptr<Dispatcher> dispatcher;
  ProgramCore() = default;
  ProgramCore(const ProgramCore&) = delete;
  ~ProgramCore();
};

// Every command of the program: each part adds the commands it has built.
CommandTable make_command_table();

// Builds the context (on a thread with an 8 MiB stack), the application handle with scripted
// dialogs from SONVELLA_DIALOG_ANSWERS, the managed states, the router's local handlers and the
// dispatcher.
std::unique_ptr<ProgramCore> build_program_core();

// Starts opening the library; the future is ready when it has opened or failed.
std::shared_future<void> start_opening_library(App& app);

}  // namespace sonvella
