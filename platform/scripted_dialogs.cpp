// Dialog answers without a window: taken in order from a JSON list, else "cancelled".
#include <cstdio>
#include <deque>
#include <mutex>

#include <nlohmann/json.hpp>

#include "platform/dialogs.h"

namespace sonvella::platform {
namespace {

// Each dialog that expects an answer takes exactly one from the front of the queue through next(),
// even when its type doesn't fit; a misfit counts as cancelled and isn't kept for a later dialog.
// message() only prints and uses up no answer.
class ScriptedDialogs final : public Dialogs {
 public:
  explicit ScriptedDialogs(std::deque<nlohmann::json> answers) : answers_(std::move(answers)) {}

  std::optional<std::filesystem::path> pick_folder(const std::string&) override {
    const auto answer = next();
    if (answer.is_string()) return std::filesystem::path(answer.get<std::string>());
    return std::nullopt;
  }
  std::optional<std::vector<std::filesystem::path>> open(const OpenDialogOptions& options) override {
    const auto answer = next();
    std::vector<std::filesystem::path> chosen;
    if (answer.is_string()) chosen.emplace_back(answer.get<std::string>());
    if (answer.is_array())
      for (const auto& path : answer)
        if (path.is_string()) chosen.emplace_back(path.get<std::string>());
    if (chosen.empty()) return std::nullopt;
    // At least one path is present here, so this only ever shortens: [1, "/a", "/b"] loses the
    // number above and then gives just "/a".
    if (!options.multiple) chosen.resize(1);
    return chosen;
  }
  bool confirm(const std::string&, const std::string&, const std::string&, const std::string&) override {
    const auto answer = next();
    // The type is tested first because get<bool>() throws on a value that isn't a boolean.
    return answer.is_boolean() && answer.get<bool>();
  }
  void message(const std::string& title, const std::string& text) override {
    std::fprintf(stderr, "%s: %s\n", title.c_str(), text.c_str());
  }

 private:
  nlohmann::json next() {
    std::lock_guard lock(mutex_);
    // Null is neither string, array nor boolean, so an exhausted queue reads as cancelled in each
    // caller.
    if (answers_.empty()) return nullptr;
    auto answer = std::move(answers_.front());
    answers_.pop_front();
    return answer;
  }

  std::mutex mutex_;
  std::deque<nlohmann::json> answers_;
};

}  // namespace

std::unique_ptr<Dialogs> make_scripted_dialogs(const std::string& answers_json) {
  std::deque<nlohmann::json> answers;
  if (!answers_json.empty()) {
    // With exceptions turned off, malformed text gives a discarded value, which isn't an array and
    // so ends in the message below.
    const auto parsed = nlohmann::json::parse(answers_json, nullptr, false);
    if (parsed.is_array())
      for (const auto& answer : parsed) answers.push_back(answer);
    else
      std::fprintf(stderr, "SONVELLA_DIALOG_ANSWERS isn't a JSON list; dialogs answer cancelled.\n");
  }
  return std::make_unique<ScriptedDialogs>(std::move(answers));
}

}  // namespace sonvella::platform
