// A fake peer of tests/fakes/ run as a child process: started with node, its port read from the
// first line it prints, stopped with SIGTERM. Tests that use it define SONVELLA_SOURCE_DIR and
// SONVELLA_NODE.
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

extern char** environ;

namespace sonvella::test {

class FakeProcess {
 public:
  explicit FakeProcess(const std::string& script_name) {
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
    if (!std::fgets(line, sizeof line, output_)) throw std::runtime_error("the fake printed no port");
    port_ = nlohmann::json::parse(line).at("port").get<int>();
  }
  ~FakeProcess() { stop(); }
  FakeProcess(const FakeProcess&) = delete;
  FakeProcess& operator=(const FakeProcess&) = delete;

  // Ends the fake: its address then refuses connections.
  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
    std::fclose(output_);
  }

  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }

 protected:
  // A client for the fake's control endpoints.
  httplib::Client control() {
    httplib::Client client("127.0.0.1", port_);
    client.set_read_timeout(10);
    return client;
  }

 private:
  pid_t pid_ = -1;
  FILE* output_ = nullptr;
  int port_ = 0;
};

}  // namespace sonvella::test
