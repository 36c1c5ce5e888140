/*
 * These tests check how a request path is turned into a compressed page asset and what reply is
 * built from it. The fixture compresses three short texts with brotli, adds four bytes that stand
 * for an asset that can't be unpacked, and lists them in one table that the app context points to.
 * One test asks resolve_asset directly for the outcome and the key; the other goes through
 * serve_embedded_file and looks at status, body and headers.
 */
#include <brotli/encode.h>
#include <gtest/gtest.h>

#include "apps/desktop/service/proxy/web_request.h"
#include "apps/desktop/shell/app_context.h"
#include "apps/desktop/shell/web_assets.h"

namespace sonvella {
namespace {

std::vector<unsigned char> brotli(std::string_view text) {
  std::vector<unsigned char> out(BrotliEncoderMaxCompressedSize(text.size()) + 16);
  // On the way in, size is the room in the buffer; on the way out it is the number of bytes
  // written. The resize then cuts the buffer to the compressed stream, with no padding after it.
  std::size_t size = out.size();
  BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
                        reinterpret_cast<const std::uint8_t*>(text.data()), &size, out.data());
  out.resize(size);
  return out;
}

class WebAssetsTest : public ::testing::Test {
 protected:
  WebAssetsTest()
      : app_js_(brotli("console.log(1)")), index_(brotli("<html>app</html>")), icon_(brotli("PNG")),
        broken_{1, 2, 3, 4} {
    assets_ = {WebAsset{"/assets/app-1a2b3c4d.js", app_js_}, WebAsset{"/assets/broken-00000000.css", broken_},
               WebAsset{"/index.html", index_}, WebAsset{"/player-icon-32.png", icon_}};
    hashes_ = {"'sha256-abc='"};
    table_ = WebAssetTable{assets_, hashes_, {}};
    // The context gets a pointer to the fixture's own table, so the table has to outlive every use
    // of the context.
    context_.assets = &table_;
  }
  std::vector<unsigned char> app_js_, index_, icon_, broken_;
  std::vector<WebAsset> assets_;
  std::vector<std::string_view> hashes_;
  WebAssetTable table_;
  AppContext context_;
};

TEST_F(WebAssetsTest, LookupFollowsTheSinglePageRules) {
  struct Case {
    const char* path;
    AssetLookup lookup;
    const char* key;
  };
  // An unlisted path such as /albums/42 answers with the page, so a reload inside the app works.
  // An unlisted name under /assets/ and /favicon.ico are not found instead, so a missing script
  // never comes back as HTML.
  const Case cases[] = {
      {"/index.html", AssetLookup::found, "/index.html"},
      {"/", AssetLookup::found, "/index.html"},
      {"/library", AssetLookup::found, "/index.html"},
      {"/albums/42", AssetLookup::found, "/index.html"},
      {"/API/me", AssetLookup::found, "/index.html"},
      {"/assets/app-1a2b3c4d.js", AssetLookup::found, "/assets/app-1a2b3c4d.js"},
      {"/assets/missing-12345678.js", AssetLookup::not_found, ""},
      {"/player-icon-32.png", AssetLookup::found, "/player-icon-32.png"},
      {"/favicon.ico", AssetLookup::not_found, ""},
      {"/assets/broken-00000000.css", AssetLookup::bad_asset, ""},
  };
  for (const auto& c : cases) {
    ResolvedAsset asset;
    EXPECT_EQ(resolve_asset(table_, c.path, asset), c.lookup) << c.path;
    // The key is compared only for found assets; the empty keys in the other rows are not checked.
    if (c.lookup == AssetLookup::found) {
      EXPECT_EQ(asset.key, c.key) << c.path;
    }
  }
}

TEST_F(WebAssetsTest, RepliesCarryTypePolicyAndCacheRules) {
  const auto page = serve_embedded_file(context_, "/albums/42");
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.body, "<html>app</html>");
  // Headers are compared by position, so their order is part of what this test fixes.
  EXPECT_EQ(page.headers.at(0), (std::pair<std::string, std::string>{"Content-Type", "text/html"}));
  EXPECT_EQ(page.headers.at(1).first, "Content-Security-Policy");
  // The last source is the hash the fixture put into the table. Searching for a part leaves the
  // rest of the policy free to change.
  EXPECT_NE(page.headers.at(1).second.find("script-src 'self' 'wasm-unsafe-eval' 'sha256-abc='"), std::string::npos);
  EXPECT_NE(page.headers.at(1).second.find("connect-src 'self'"), std::string::npos);
  EXPECT_EQ(page.headers.at(2), (std::pair<std::string, std::string>{"Cache-Control", "no-cache"}));

  const auto script = serve_embedded_file(context_, "/assets/app-1a2b3c4d.js");
  // A script carries type and cache rule only, no policy. 31536000 seconds are 365 days, while the
  // page itself gets no-cache and is checked again at each use.
  EXPECT_EQ(script.headers.size(), 2u);
  EXPECT_EQ(script.headers.at(0).second, "text/javascript");
  EXPECT_EQ(script.headers.at(1).second, "public, max-age=31536000, immutable");

  EXPECT_EQ(serve_embedded_file(context_, "/assets/missing-12345678.js").status, 404);
  EXPECT_EQ(serve_embedded_file(context_, "/assets/missing-12345678.js").body, "Not found");
  EXPECT_EQ(serve_embedded_file(context_, "/assets/broken-00000000.css").status, 500);
  EXPECT_EQ(serve_embedded_file(context_, "/assets/broken-00000000.css").body, "Bad asset");
}

}  // namespace
}  // namespace sonvella
