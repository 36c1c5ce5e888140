/*
 * Answers a request path with a decompressed body, a MIME type and the key it came from.
 * resolve_asset searches the sorted table, falls back to the application page for paths that look
 * like client-side routes, unpacks the stored Brotli bytes and takes the type from the extension
 * of the key. Nothing is cached between calls, so each successful lookup decompresses its asset
 * again.
 */
#include "apps/desktop/shell/web_assets.h"

#include <brotli/decode.h>

#include <algorithm>

namespace sonvella {
namespace {

bool brotli_decompress(std::span<const unsigned char> input, std::string& output) {
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!state) return false;
  output.clear();
  std::size_t available_in = input.size();
  const std::uint8_t* next_in = input.data();
  BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  char buffer[64 * 1024];
  // The whole input is offered at the first call, so a request for more input means a truncated
  // stream: it ends the loop and counts as failure. `output` may then hold a partial text.
  while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    std::size_t available_out = sizeof buffer;
    auto* next_out = reinterpret_cast<std::uint8_t*>(buffer);
    result = BrotliDecoderDecompressStream(state, &available_in, &next_in, &available_out, &next_out, nullptr);
    output.append(buffer, sizeof buffer - available_out);
  }
  BrotliDecoderDestroyInstance(state);
  // A complete stream ends exactly at the end of the stored value.
  return result == BROTLI_DECODER_RESULT_SUCCESS && available_in == 0;
}

// Binary search: the table must be sorted by key in byte order, or keys that exist are missed.
// lower_bound gives the first key not below `key`, hence the equality test.
const WebAsset* find_asset(const WebAssetTable& table, std::string_view key) {
  const auto found = std::lower_bound(table.assets.begin(), table.assets.end(), key,
                                      [](const WebAsset& asset, std::string_view k) { return asset.key < k; });
  return found != table.assets.end() && found->key == key ? &*found : nullptr;
}

}  // namespace

std::string_view mime_type_for(std::string_view path) {
  const auto slash = path.rfind('/');
  const auto dot = path.rfind('.');
  // A dot in a directory name is no extension: in "/v1.2/readme" the last dot comes before the
  // last slash.
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash))
    return "application/octet-stream";
  const auto extension = path.substr(dot + 1);
  static constexpr std::pair<std::string_view, std::string_view> types[] = {
      {"html", "text/html"},          {"js", "text/javascript"},     {"mjs", "text/javascript"},
      {"css", "text/css"},            {"json", "application/json"},  {"svg", "image/svg+xml"},
      {"png", "image/png"},           {"jpg", "image/jpeg"},         {"jpeg", "image/jpeg"},
      {"webp", "image/webp"},         {"ico", "image/x-icon"},       {"gif", "image/gif"},
      {"woff2", "font/woff2"},        {"woff", "font/woff"},         {"wasm", "application/wasm"},
      {"txt", "text/plain"},          {"webmanifest", "application/manifest+json"},
      {"map", "application/json"},
  };
  // The comparison is case-sensitive: "PNG" matches nothing and gets the fallback type.
  for (const auto& [ext, type] : types)
    if (ext == extension) return type;
  return "application/octet-stream";
}

AssetLookup resolve_asset(const WebAssetTable& table, std::string_view path, ResolvedAsset& out) {
  const WebAsset* asset = find_asset(table, path);
  if (!asset) {
    // Client-side routes have no dot in them: they all load the application.
    const auto last_segment = path.substr(path.rfind('/') + 1);
    // "/albums/12" goes on to the page, while a missing "/logo.png" is reported as not found.
    // Without a slash, npos + 1 wraps to 0 and the whole path is the segment.
    if (last_segment.find('.') != std::string_view::npos) return AssetLookup::not_found;
    asset = find_asset(table, "/index.html");
    if (!asset) return AssetLookup::not_found;
  }
  if (!brotli_decompress(asset->brotli, out.body)) return AssetLookup::bad_asset;
  out.key = std::string(asset->key);
  out.mime_type = std::string(mime_type_for(asset->key));
  out.is_page = out.key.ends_with(".html");
  return AssetLookup::found;
}

}  // namespace sonvella
