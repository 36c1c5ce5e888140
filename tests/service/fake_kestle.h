// The fake Kestle service (tests/fakes/kestle.mjs) run as a child process for the service tests,
// with its request log and scripted faults, and an application handle over temporary folders
// whose credential store is in memory.
#pragma once
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "apps/desktop/core/app.h"
#include "apps/desktop/service/session.h"
#include "common/text.h"
#include "platform/atomic_file.h"
#include "platform/secret_store.h"
#include "tests/fakes/fake_process.h"
#include "tests/shell/shell_test_support.h"

namespace sonvella::test {

class FakeKestle : public FakeProcess {
 public:
  FakeKestle() : FakeProcess("kestle.mjs") {}

  nlohmann::json log() { return nlohmann::json::parse(control().Get("/__control/log")->body); }
  void reset() { control().Post("/__control/reset", "", "application/json"); }
  void revoke_tokens() { control().Post("/__control/revoke", "", "application/json"); }
  nlohmann::json tokens() { return nlohmann::json::parse(control().Get("/__control/tokens")->body); }
  void fault(const nlohmann::json& rule) {
    auto answer = control().Post("/__control/faults", rule.dump(), "application/json");
    ASSERT_TRUE(answer && answer->status == 200) << rule.dump();
  }
  void clear_faults() { control().Delete("/__control/faults"); }
  // Lets the requests held under `name` (a {"hold": name} fault) be answered.
  void release(const std::string& name) {
    auto answer = control().Post("/__control/release", nlohmann::json{{"name", name}}.dump(), "application/json");
    ASSERT_TRUE(answer && answer->status == 200) << name;
  }
  // The uploads received: [{id, email, length, offset, metadata, file, done, deleted}].
  nlohmann::json uploads() { return nlohmann::json::parse(control().Get("/__control/uploads")->body); }
  // A fault of the tus chunks: {action: "drop" | "hold", skip?, partial?} (kestle/uploads.mjs).
  void upload_fault(const nlohmann::json& rule) {
    auto answer = control().Post("/__control/uploads/fault", rule.dump(), "application/json");
    ASSERT_TRUE(answer && answer->status == 200) << rule.dump();
  }

  // The headers of a logged request, by name in any case; none when absent.
  static std::optional<std::string> header(const nlohmann::json& entry, std::string_view name) {
    for (const auto& pair : entry.at("headers"))
      if (iequals_ascii(pair[0].get<std::string>(), name)) return pair[1].get<std::string>();
    return std::nullopt;
  }
};

// An application over temporary folders with an in-memory credential store.
struct ServiceApp : TestApp {
  std::unique_ptr<platform::SecretStore> secrets = platform::make_memory_secret_store();
  ServiceApp() { use_credential_store(*app, *secrets); }
  std::optional<std::string> secret(std::string_view entry) { return secrets->read(entry).value_or(std::nullopt); }
};

// Every file under `folder` whose bytes contain `needle`.
inline std::vector<std::filesystem::path> files_containing(const std::filesystem::path& folder, std::string_view needle) {
  std::vector<std::filesystem::path> found;
  std::error_code error;
  for (auto it = std::filesystem::recursive_directory_iterator(folder, error);
       !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
    if (!it->is_regular_file()) continue;
    if (auto bytes = platform::read_whole_file(it->path()); bytes && bytes->find(needle) != std::string::npos)
      found.push_back(it->path());
  }
  return found;
}

}  // namespace sonvella::test
