// Runs tests/fakes/update_server.mjs for a test: its folder holds the manifest, the packages, the
// scripted faults and the request log.
#pragma once
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/atomic_file.h"

// POSIX leaves it to the program to declare this variable. It is handed to posix_spawn so that the
// server runs with the test's own environment.
extern char** environ;

namespace sonvella::test {

class FakeUpdateServer {
 public:
  explicit FakeUpdateServer(std::filesystem::path dir) : dir_(std::move(dir)) {
    // This also creates dir_ itself when it is missing, so the manifest and the faults can be
    // written as soon as the constructor is done.
    std::filesystem::create_directories(dir_ / "packages");
    int out[2];
    ::pipe(out);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The server's standard output goes into the pipe, which is how the test learns the port.
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    // The two strings are named variables because argv keeps pointers into them, which must stay
    // valid until posix_spawn has returned.
    const std::string script = std::string(SONVELLA_SOURCE_DIR) + "/tests/fakes/update_server.mjs";
    const std::string folder = dir_.string();
    const char* argv[] = {SONVELLA_NODE, script.c_str(), "--dir", folder.c_str(), nullptr};
    posix_spawn(&pid_, SONVELLA_NODE, &actions, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    output_ = ::fdopen(out[0], "r");
    char line[256] = {};
    // This waits for the server's first line, a JSON object with the port it listens on, so the
    // address is known once the constructor returns. If the output ends without a line, the port
    // stays 0.
    if (std::fgets(line, sizeof line, output_)) port_ = nlohmann::json::parse(line).value("port", 0);
  }
  ~FakeUpdateServer() {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
    // The pipe is closed only after the server has ended, so anything it still prints while
    // running doesn't hit a closed pipe.
    if (output_) std::fclose(output_);
  }

  int port() const { return port_; }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::string manifest_url() const { return base() + "/downloads/sonvella-latest.json"; }
  const std::filesystem::path& dir() const { return dir_; }

  void set_manifest(const nlohmann::json& manifest) const {
    platform::replace_file(dir_ / "sonvella-latest.json", manifest.dump());
  }
  void set_faults(const nlohmann::json& faults) const { platform::replace_file(dir_ / "faults.json", faults.dump()); }

  // The paths requested so far, in order.
  std::vector<std::string> requested_paths() const {
    std::vector<std::string> paths;
    // A log that doesn't exist yet reads as empty text and gives an empty list.
    const auto log = platform::read_whole_file(dir_ / "requests.jsonl").value_or("");
    std::size_t start = 0;
    while (start < log.size()) {
      const auto end = log.find('\n', start);
      paths.push_back(nlohmann::json::parse(log.substr(start, end - start))["path"].get<std::string>());
      start = end + 1;
    }
    return paths;
  }
  std::size_t count(const std::string& prefix) const {
    std::size_t n = 0;
    // The comparison adds 1 for each match. A prefix such as /downloads/ counts every path below
    // it, and the log is read anew at each call.
    for (const auto& path : requested_paths()) n += path.starts_with(prefix);
    return n;
  }

 private:
  std::filesystem::path dir_;
  pid_t pid_ = -1;
  FILE* output_ = nullptr;
  int port_ = 0;
};

}  // namespace sonvella::test
