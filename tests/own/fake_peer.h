// A fake own server (tests/fakes/subsonic.mjs or jellyfin.mjs) run as a child process, with its
// request log and control endpoints.
#pragma once
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>
#include <string>

#include <httplib.h>
#include <nlohmann/json.hpp>

// Constructing the object starts a Node script with its standard output on a pipe, then waits
// until the script prints one JSON line whose "port" member says where it listens. Requests go to
// that port on the loopback address, each through a fresh HTTP client; reading the log and
// resetting are plain requests to paths under /__control/. The destructor ends the child and reaps
// it, so a test keeps the object for as long as it needs the server.
extern char** environ;

namespace sonvella::test {

class FakePeer {
 public:
  explicit FakePeer(const std::string& script_name) {
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) throw std::runtime_error("no pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
    const std::string script = std::string(SONVELLA_SOURCE_DIR) + "/tests/fakes/" + script_name;
    char* argv[] = {const_cast<char*>(SONVELLA_NODE), const_cast<char*>(script.c_str()), nullptr};
    if (posix_spawn(&pid_, SONVELLA_NODE, &actions, nullptr, argv, environ) != 0) throw std::runtime_error("no node");
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_fds[1]);
    output_ = ::fdopen(pipe_fds[0], "r");
    char line[256] = {};
    // With this process's write end already closed, a child that exits without printing ends the
    // read at once instead of leaving it waiting.
    if (!std::fgets(line, sizeof line, output_)) throw std::runtime_error("the fake printed no port");
    port_ = nlohmann::json::parse(line).at("port").get<int>();
  }
  ~FakePeer() {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
    std::fclose(output_);
  }
  // A copy would signal and reap the same child and close the same stream a second time.
  FakePeer(const FakePeer&) = delete;
  FakePeer& operator=(const FakePeer&) = delete;

  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  nlohmann::json log() { return get("/__control/log"); }
  nlohmann::json get(const std::string& path) { return nlohmann::json::parse(client().Get(path)->body); }
  void post(const std::string& path, const nlohmann::json& body) {
    client().Post(path, body.dump(), "application/json");
  }
  void reset() { post("/__control/reset", nlohmann::json::object()); }

 private:
  httplib::Client client() {
    httplib::Client client("127.0.0.1", port_);
    client.set_read_timeout(10);
    return client;
  }
  pid_t pid_ = -1;
  FILE* output_ = nullptr;
  int port_ = 0;
};

}  // namespace sonvella::test
