// Read-by-chunks streams: the page opens a file of the service, then reads its body in chunks of
// at most 1 MiB, or closes it. The open bodies live in the managed state `Streams`.
#pragma once
#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "apps/desktop/core/commands/command.h"
#include "common/http_agent.h"

namespace sonvella {

class App;

inline constexpr std::size_t stream_chunk_size = 1048576;

// The open streams. The mutex is held only to insert, take out, put back or drop an entry.
struct Streams {
  std::mutex mutex;
  std::unordered_map<std::uint64_t, std::unique_ptr<HttpBodyReader>> table;
  std::atomic<std::uint64_t> counter{0};
};

// Checks the path and the sign-in (on the caller's thread). Failures: "Not a Sonvella address",
// "Signed out".
struct StreamTarget {
  std::string base, path, token;
};
std::expected<StreamTarget, std::string> stream_target(App& app, std::string path);

// Sends the request (blocking) and answers {id, status, headers, errorBody}; a 2xx body enters
// the table under the next id. Failure: "Could not reach Sonvella. {}".
std::expected<nlohmann::ordered_json, std::string> stream_open_blocking(Streams& streams, const StreamTarget& target);
// The next chunk (empty at the end, after which the id is gone). Blocking. Failures: "That
// download is closed", "The download stopped: {}" (the stream is then gone).
std::expected<Bytes, std::string> stream_read_blocking(Streams& streams, std::uint64_t id);
// The same into `chunk`, whose storage is reused: a caller that reads a whole body keeps one buffer
// (each fresh megabyte costs its page faults again). Empty at the end. `stopped`, asked whenever
// bytes arrive and at least every 200 ms while none do, gives up the read: a slow body may take seconds to fill a chunk, and a caller that
// no longer wants it need not wait. The stream is then gone and the answer is "The download was
// stopped".
std::expected<void, std::string> stream_read_into(Streams& streams, std::uint64_t id, Bytes& chunk,
                                                  const std::function<bool()>& stopped = {});
// Drops the stream if it is in the table; never fails.
void stream_close(Streams& streams, std::uint64_t id);

}  // namespace sonvella
