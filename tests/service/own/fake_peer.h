// A fake own server (tests/fakes/subsonic.mjs or jellyfin.mjs) run as a child process, with its
// request log and control endpoints.
#pragma once
#include <string>

#include <nlohmann/json.hpp>

#include "tests/fakes/fake_process.h"

namespace sonvella::test {

class FakePeer : public FakeProcess {
 public:
  explicit FakePeer(const std::string& script_name) : FakeProcess(script_name) {}

  nlohmann::json log() { return get("/__control/log"); }
  nlohmann::json get(const std::string& path) { return nlohmann::json::parse(control().Get(path)->body); }
  void post(const std::string& path, const nlohmann::json& body) {
    control().Post(path, body.dump(), "application/json");
  }
  void reset() { post("/__control/reset", nlohmann::json::object()); }
};

}  // namespace sonvella::test
