// The last good answer of the service to each request, per account on disk, without expiry: read
// only when the service can't be reached.
#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace sonvella {

class App;
struct Session;

inline constexpr std::size_t max_stored_answer = 8388608;  // 8 MiB

// The account's stored-answers folder joined with SHA-1 hex of `key` (the path with its query) + ".json".
std::filesystem::path api_cache_path(const App& app, const Session& session, std::string_view key);

// Stores `body` when it is at most 8 MiB: written under a temporary name of its own and renamed
// over the answer, so concurrent stores of one key never mix. Every failure is ignored. Any thread.
void store_api_answer(const App& app, const Session& session, std::string_view key, std::string_view body);

// The stored bytes (an empty answer included), or none. Any thread.
std::optional<std::string> read_api_answer(const App& app, const Session& session, std::string_view key);

}  // namespace sonvella
