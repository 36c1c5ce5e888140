// What the ripper's commands need of the program that runs them, so that the ripper includes
// nothing of that program: events to the page, the settings a rip reads and the read offsets it
// learns, the signed-in account, and the ripper's state; and the form in which the ripper hands its
// commands over. The program's wiring fills the host and adds the commands to its table.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include <nlohmann/json.hpp>

#include "common/account.h"
#include "common/command_call.h"
#include "common/rip_format.h"

namespace sonvella::ripper {

struct AppState;

// The read offsets the ripper learns, per drive model ("vendor product"), as the settings keep them.
struct ReadOffsets {
  std::map<std::string, std::int32_t> offsets;  // adopted once enough discs agree
  OffsetSeen offset_seen;
};

// What the ripper reads of the program's settings; a plain value, read afresh when asked.
struct RipSettings {
  std::string folder;
  bool eject_when_done = true;
  bool add_to_sonvella = false;  // a finished rip goes to the signed-in account's Kestle
  Format format = Format::flac;
  Mp3Quality mp3_quality = Mp3Quality::cbr320;
  std::uint32_t aac_kbps = 192;
  std::optional<std::uint16_t> read_speed;
  ReadOffsets read_offsets;
};

// Thread-safe: the ripper calls it from command handlers, its rip worker and its upload thread.
class RipperHost {
 public:
  virtual ~RipperHost() = default;

  // Sends an event to the page; its payload as a value or already written as compact JSON.
  virtual void emit(std::string name, nlohmann::ordered_json payload) = 0;
  virtual void emit_written(std::string name, std::string written) = 0;

  // The stored settings, or their defaults when there are none. Takes no lock.
  virtual RipSettings rip_settings() = 0;
  // Under the program's settings lock, loads the stored read offsets, lets `change` edit them and
  // writes them back with everything else as it is now. Answers the settings written. Failure: the
  // write's text.
  virtual std::expected<RipSettings, std::string> update_read_offsets(
      const std::function<void(ReadOffsets&)>& change) = 0;

  // The account settings.json holds now, or none.
  virtual std::optional<AccountInfo> stored_account() = 0;
  // The stored sign-in (account and token), or none when no account or no token is stored. Never
  // fails.
  virtual std::optional<Session> signed_in_account() = 0;
  // Keeps `refreshed` only while `asked` is still the stored account; answers the account kept, or
  // none when another account (or none) is stored by now. Failure: the store's or the file's text.
  virtual std::expected<std::optional<AccountInfo>, std::string> refresh_sign_in(const Session& asked,
                                                                              const Session& refreshed) = 0;
  // Forgets `asked` only while it is still the stored account. Never fails.
  virtual void forget_account_if_current(const Session& asked) = 0;

  // The ripper's state as the program keeps it for its whole run, or null when it isn't kept.
  virtual std::shared_ptr<AppState> ripper_state() = 0;

  // Starts `body` on a thread that the program asks to stop (through the token) and joins before
  // anything the host reaches is destroyed. False when the program is ending (the body never
  // runs); throws std::system_error when the system gives no thread.
  virtual bool start_thread(std::function<void(std::stop_token)> body) = 0;
};

// A command of the ripper: its name and form as the bridge knows them, and its body, which reaches
// the program only through the host it is handed (and may keep it for the threads it starts).
struct RipperCommand {
  std::string name;
  CommandForm form;
  std::function<CommandResult(const std::shared_ptr<RipperHost>& host, const CommandCall& call)> run;
};

// Where the ripper hands its commands to the program's table.
using AddRipperCommand = std::function<void(RipperCommand)>;

}  // namespace sonvella::ripper
