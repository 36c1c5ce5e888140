// The account key (16 hex digits naming one account: a normalised server address and a user name)
// and the per-account folders it names: stored service answers and offline copies.
#pragma once
#include <filesystem>
#include <string>
#include <string_view>

namespace sonvella {

class App;
struct Session;

// Two lower-case hexadecimal digits per byte, high half first.
std::string hex_digest(std::string_view bytes);
// The 20 raw bytes of SHA-1 over `bytes`.
std::string sha1_digest(std::string_view bytes);

// The first 16 hex digits of SHA-1 over the normalised server, a line feed and the user name.
std::string account_key(const Session& session);

// Paths only; nothing is created. A folder the program can't name is "." instead.
std::filesystem::path offline_dir(const App& app, const Session& session);    // data folder/offline/KEY
std::filesystem::path api_cache_dir(const App& app, const Session& session);  // cache folder/api/KEY

}  // namespace sonvella
