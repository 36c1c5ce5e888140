/*
 * Hands the body of a service answer over piece by piece. A target is checked first, then opening
 * sends the request and files the reader of a 2xx answer in the shared table under a new id. Each
 * read takes that reader out, fills one chunk and files it again until the body ends. Network
 * waits happen outside the mutex, so a slow stream holds up no other.
 */
#include "apps/desktop/offline/streams.h"

#include "apps/desktop/core/app.h"
#include "apps/desktop/offline/service_fetch.h"
#include "apps/desktop/service/service_address.h"
#include "apps/desktop/service/service_request.h"
#include "apps/desktop/service/session.h"

namespace sonvella {

std::expected<StreamTarget, std::string> stream_target(App& app, std::string path) {
  if (!is_service_api_path(path)) return std::unexpected(std::string("Not a Sonvella address"));
  const auto session = load_session(app);
  if (!session) return std::unexpected(std::string("Signed out"));
  // The token is copied in, so the blocking open needs neither the session nor the App.
  return StreamTarget{server_base_url(app), std::move(path), session->token};
}

std::expected<nlohmann::ordered_json, std::string> stream_open_blocking(Streams& streams, const StreamTarget& target) {
  auto answer = send_download_request(target.base, target.path, target.token);
  if (!answer) return std::unexpected(answer.error());
  nlohmann::ordered_json headers = nlohmann::ordered_json::array();
  for (const auto& [name, value] : stream_header_list(lower_case_headers(*answer)))
    headers.push_back(nlohmann::ordered_json::array({name, value}));
  nlohmann::ordered_json reply;
  if (answer->status >= 200 && answer->status <= 299) {
    // fetch_add gives the old value, so the first id is 1 and 0 stays free for answers without a
    // stream.
    const std::uint64_t id = streams.counter.fetch_add(1) + 1;
    std::unique_ptr<HttpBodyReader> dropped;  // a reader found under the id closes after the lock
    {
      std::lock_guard lock(streams.mutex);
      auto& slot = streams.table[id];
      dropped = std::move(slot);
      slot = std::move(answer->body);
    }
    reply["id"] = id;
    reply["status"] = answer->status;
    reply["headers"] = std::move(headers);
    reply["errorBody"] = nullptr;
    return reply;
  }
  // Any other status is read out here and enters no table, so its id of 0 leaves nothing to read
  // or close.
  std::string error_body = read_body_text(*answer->body);
  reply["id"] = 0;
  reply["status"] = answer->status;
  reply["headers"] = std::move(headers);
  reply["errorBody"] = std::move(error_body);
  return reply;
}

std::expected<Bytes, std::string> stream_read_blocking(Streams& streams, std::uint64_t id) {
  Bytes chunk;
  if (auto read = stream_read_into(streams, id, chunk); !read) return std::unexpected(read.error());
  return chunk;
}

std::expected<void, std::string> stream_read_into(Streams& streams, std::uint64_t id, Bytes& chunk,
                                                  const std::function<bool()>& stopped) {
  std::unique_ptr<HttpBodyReader> reader;
  {
    std::lock_guard lock(streams.mutex);
    const auto found = streams.table.find(id);
    if (found != streams.table.end()) {
      // This call now owns the reader alone. Reads of one id must follow one another: a second
      // made meanwhile finds no entry and fails as closed.
      reader = std::move(found->second);
      streams.table.erase(found);
    }
  }
  if (!reader) return std::unexpected(std::string("That download is closed"));
  // From here on a failure leaves the chunk at full size, so its contents count only on success.
  chunk.resize(stream_chunk_size);
  std::size_t filled = 0;
  // One read may bring less than asked for. A body of 1,500,000 bytes gives chunks of 1,048,576
  // and 451,424, then an empty one.
  while (filled < chunk.size()) {
    if (stopped && stopped()) return std::unexpected(std::string("The download was stopped"));
    auto count = reader->read(reinterpret_cast<char*>(chunk.data()) + filled, chunk.size() - filled, stopped);
    // The read is given the same callback and may fail because of it; asking again tells a stop
    // from a network failure.
    if (!count && stopped && stopped()) return std::unexpected(std::string("The download was stopped"));
    if (!count) return std::unexpected("The download stopped: " + count.error());
    if (*count == 0) break;
    filled += *count;
  }
  chunk.resize(filled);
  if (filled == 0) return {};  // the end: the reader is dropped and the id is gone
  std::unique_ptr<HttpBodyReader> dropped;
  {
    std::lock_guard lock(streams.mutex);
    auto& slot = streams.table[id];
    dropped = std::move(slot);
    slot = std::move(reader);
  }
  return {};
}

void stream_close(Streams& streams, std::uint64_t id) {
  // Declared before the lock, so the reader is destroyed after the mutex is released.
  std::unique_ptr<HttpBodyReader> dropped;
  std::lock_guard lock(streams.mutex);
  const auto found = streams.table.find(id);
  if (found == streams.table.end()) return;
  dropped = std::move(found->second);
  streams.table.erase(found);
}

}  // namespace sonvella
