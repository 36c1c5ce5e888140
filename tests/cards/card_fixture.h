// A program core of the card bridge alone: an App on a temporary data folder with the `Cards`
// state and the card commands (fs_tags reading through a test reader), a card folder and a folder
// outside the card; commands run through their handlers as the dispatcher would.
#pragma once
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "apps/desktop/cards/card_commands.h"
#include "apps/desktop/cards/cards_state.h"
#include "apps/desktop/core/app.h"
#include "apps/desktop/core/commands/command_table.h"

namespace sonvella::testing {

struct NullOpener final : platform::Opener {
  bool open_url(const std::string&) override { return false; }
  bool reveal(const std::filesystem::path&) override { return false; }
};

inline std::filesystem::path make_temporary_folder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "sonvella-cards-XXXXXX").string();
  return std::filesystem::path(::mkdtemp(pattern.data()));
}

inline void write_file(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

inline std::string file_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class CardFixture : public ::testing::Test {
 protected:
  explicit CardFixture(std::string dialog_answers = "[]")
      : top_(make_temporary_folder()),
        card_(top_ / "card"),
        outside_(top_ / "outside"),
        app_(AppFolders{top_ / "data", top_ / "config", top_ / "cache"}, platform::make_scripted_dialogs(dialog_answers),
             opener_, 2) {
    std::filesystem::create_directories(card_);
    std::filesystem::create_directories(outside_);
    cards_ = std::make_shared<Cards>();
    app_.manage(cards_);
    add_card_commands(
        table_,
        [this](const std::filesystem::path& open_path, std::string_view name) { return read_tags_for_test(open_path, name); },
        [this](App&, std::uint64_t stream, Bytes& chunk, const std::function<bool()>& stopped) {
          return read_stream_for_test(stream, chunk, stopped);
        });
  }
  ~CardFixture() override { std::filesystem::remove_all(top_); }

  // The reader fs_tags calls: answers what the test sets, after noting what it was given.
  virtual std::expected<CardTags, std::string> read_tags_for_test(const std::filesystem::path& open_path,
                                                                  std::string_view name) {
    tag_reads_ += file_text(open_path) + "|" + std::string(name) + ";";
    if (!tags_) return std::unexpected(std::string("not audio"));
    return *tags_;
  }

  // The streams fs_write_stream reads: each id's chunks in order, then the end (the id then gone);
  // a chunk "!text" fails the read with that text. With `stream_pace_`, each chunk comes that long
  // after the read began, as from a slow service or onto a slow card, unless the read is stopped.
  // A chunk "=hold" holds the read of the chunk after it until `stream_released_` (set then if it wasn't after 10 s),
  // as a service that sends nothing more until the test has seen what it waits for.
  std::expected<void, std::string> read_stream_for_test(std::uint64_t stream, Bytes& chunk,
                                                        const std::function<bool()>& stopped) {
    for (auto waited = std::chrono::milliseconds(0); waited < stream_pace_; waited += std::chrono::milliseconds(5)) {
      if (stopped && stopped()) return std::unexpected(std::string("The download was stopped"));
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const auto found = streams_.find(stream);
    if (found == streams_.end()) return std::unexpected(std::string("That download is closed"));
    if (!found->second.empty() && found->second.front() == "=hold") {
      found->second.pop_front();
      for (int waited = 0; !stream_released_ && waited < 2000; ++waited) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      stream_released_ = true;
    }
    if (found->second.empty()) {
      streams_.erase(found);
      chunk.clear();
      return {};
    }
    const std::string next = found->second.front();
    found->second.pop_front();
    if (next.starts_with("!")) return std::unexpected(next.substr(1));
    chunk.assign(next.begin(), next.end());
    return {};
  }

  // The answer as compact JSON, "bytes:N" for a binary answer, or "error: TEXT".
  std::string run(const std::string& name, nlohmann::json arguments,
                  std::vector<std::pair<std::string, std::string>> headers = {}) {
    return describe(run_call(CommandCall{name, std::move(arguments), std::move(headers)}));
  }
  std::string run_bytes(const std::string& name, const std::string& bytes,
                        std::vector<std::pair<std::string, std::string>> headers) {
    return describe(run_call(CommandCall{name, Bytes(bytes.begin(), bytes.end()), std::move(headers)}));
  }
  CommandResult run_call(const CommandCall& call) {
    const auto* spec = table_.find(call.name);
    if (!spec) return std::unexpected(std::string("no such command"));
    return spec->run(app_, call);
  }
  static std::string describe(const CommandResult& result) {
    if (!result) return "error: " + result.error();
    if (const auto* bytes = std::get_if<Bytes>(&result->value)) return "bytes:" + std::to_string(bytes->size());
    return std::get<nlohmann::ordered_json>(result->value).dump();
  }

  nlohmann::json at(const std::string& rel) const { return {{"root", card_.string()}, {"rel", rel}}; }
  void choose_card() { ASSERT_EQ(run("card_use", {{"playerId", "p1"}, {"path", card_.string()}}).substr(0, 10), "{\"path\":\"/"); }

  std::filesystem::path top_, card_, outside_;
  NullOpener opener_;
  App app_;
  std::shared_ptr<Cards> cards_;
  CommandTable table_;
  std::optional<CardTags> tags_;
  std::string tag_reads_;
  std::map<std::uint64_t, std::deque<std::string>> streams_;
  std::chrono::milliseconds stream_pace_{0};
  std::atomic<bool> stream_released_{false};
};

}  // namespace sonvella::testing
