// The rip worker's cover thread against a loopback archive: one message with the first readable
// image, none without ids; statuses, pages and oversized bodies move on to the next address.
#include <gtest/gtest.h>

#include <cstdlib>

#include "apps/ripper/commands/cover_lookup.h"
#include "tests/common/loopback_http.h"

namespace sonvella::ripper {
namespace {

using namespace std::chrono_literals;

std::string png_bytes() {
  std::string bytes = "\x89PNG\r\n\x1a\n";
  // The explicit length of 16 keeps the NUL bytes, the first of which would otherwise end the
  // string. With the signature this makes 24 bytes, giving a width of 16 and a height of 8.
  bytes += std::string("\0\0\0\rIHDR\0\0\0\x10\0\0\0\x08", 16);
  return bytes;
}

TEST(CoverLookup, FirstReadableImageComesBackOnce) {
  test::LoopbackServer archive;
  std::vector<std::string> asked;
  std::mutex mutex;
  // The handler runs on the server's threads, so the mutex guards asked both here and in the test
  // body.
  archive.server.Get(R"(/(.*))", [&](const httplib::Request& request, httplib::Response& response) {
    {
      std::lock_guard lock(mutex);
      asked.push_back(request.path);
    }
    // Each refusal has a different cause: a 404, an HTML page, and a 31 MiB body labelled as PNG.
    // The fourth address gives the image, so the order in asked shows that each refusal led on.
    if (request.path == "/release/r/front-1200") response.status = 404;
    else if (request.path == "/release/r/front-500") response.set_content("<html>a page</html>", "text/html");
    else if (request.path == "/release/r/front") response.set_content(std::string(31 * 1024 * 1024, '\x89'), "image/png");
    else if (request.path == "/release-group/g/front-1200") response.set_content(png_bytes(), "image/png");
    else response.status = 404;
  });
  archive.start();
  ::setenv("SONVELLA_COVER_ART_URL", archive.url("").c_str(), 1);

  AlbumMeta album;
  album.releaseId = "r";
  album.releaseGroupId = "g";
  auto message = start_cover_lookup(album);
  ASSERT_EQ(message.wait_for(20s), std::future_status::ready);
  const auto image = message.get();
  ASSERT_TRUE(image);
  EXPECT_EQ(std::string(image->begin(), image->end()), png_bytes());
  {
    std::lock_guard lock(mutex);
    EXPECT_EQ(asked, (std::vector<std::string>{"/release/r/front-1200", "/release/r/front-500", "/release/r/front",
                                               "/release-group/g/front-1200"}));
    asked.clear();
  }
  // asked was cleared above, so if it is still empty once the future is ready, an album without
  // ids sent no request.
  auto nothing = start_cover_lookup(AlbumMeta{});
  ASSERT_EQ(nothing.wait_for(20s), std::future_status::ready);
  EXPECT_FALSE(nothing.get());
  std::lock_guard lock(mutex);
  EXPECT_TRUE(asked.empty());
}

}  // namespace
}  // namespace sonvella::ripper
