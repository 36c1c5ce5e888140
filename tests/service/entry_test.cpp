// The way in for a browser: the private file that carries it, the tokens behind it, and what a
// browser that isn't let in is answered.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "apps/desktop/service/origin/access.h"
#include "apps/desktop/service/origin/entry_file.h"

// Named: the service's tests are compiled as one unit, beside helpers of the same names.
namespace sonvella::entry_test {
namespace {

namespace fs = std::filesystem;
constexpr std::string_view test_page_host = "0123456789abcdef0123456789abcdef.sonvella.localhost";

std::optional<std::string> header(const LocalReply& reply, std::string_view name) {
  for (const auto& [key, value] : reply.headers)
    if (key == name) return value;
  return std::nullopt;
}

// What `access` answers a browser's GET of `target` ("/?token=…" or a path) with `cookie`, if any.
std::optional<LocalReply> browse(OriginAccess& access, std::string target, const std::string& cookie = "",
                                 std::string host = "") {
  const auto question = target.find('?');
  AccessRequest request{"GET", target.substr(0, question),
                        question == std::string::npos ? std::nullopt : std::optional(target.substr(question + 1)),
                        {{"host", host.empty() ? access.host() : host}, {"accept", "text/html,application/xhtml+xml,*/*;q=0.8"}}};
  if (!cookie.empty()) request.headers.emplace_back("cookie", cookie);
  return access.check(request);
}

std::string read_text(const fs::path& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string target_of(const std::string& address) { return address.substr(address.find('/', 8)); }

std::string cookie_of(const LocalReply& reply) {
  const std::string set = header(reply, "Set-Cookie").value_or("");
  return set.substr(0, set.find(';'));
}

TEST(OriginEntry, ABrowserLetInOnceStaysInForTheRunWhateverAddressItOpens) {
  OriginAccess access(test_page_host, 47811);
  const std::string address = access.entry_address();
  const auto entered = browse(access, target_of(address) + "&x=1");
  ASSERT_TRUE(entered);
  ASSERT_EQ(entered->status, 303);
  // The cookie outlasts the browser: quit and opened again, it is still in.
  EXPECT_NE(header(*entered, "Set-Cookie")->find("Max-Age="), std::string::npos);
  const std::string cookie = cookie_of(*entered);
  // The used address (history, the printed line opened again) takes it on into the page, token left out.
  const auto again = browse(access, "/albums?token=" + address.substr(address.find("token=") + 6), cookie);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->status, 303);
  EXPECT_EQ(header(*again, "Location"), "/albums");
  EXPECT_FALSE(header(*again, "Set-Cookie"));
  EXPECT_FALSE(browse(access, "/", cookie)) << "the page itself";
  // Never on to another host, whatever the path asked for.
  for (const char* path : {"//evil.example/", "/\\evil.example/"})
    EXPECT_EQ(header(*browse(access, std::string(path) + "?token=00", cookie), "Location"), "/") << path;
  // Nothing was spent: a spare address still works once for another browser.
  const std::string spare = access.spare_entry_address();
  EXPECT_EQ(browse(access, target_of(spare), cookie)->status, 303);
  EXPECT_EQ(browse(access, target_of(spare))->status, 303);
  EXPECT_EQ(browse(access, target_of(spare))->status, 403);
}

TEST(OriginEntry, TheFilesAddressIsRenewedAtEachUseSoTheFileLetsEveryBrowserIn) {
  OriginAccess access(test_page_host, 47811);
  std::vector<std::string> written;
  access.carry_in_file([&](const std::string& address) { written.push_back(address); });
  ASSERT_EQ(written.size(), 1u);
  for (int browser = 0; browser < 3; ++browser) {
    const std::string address = written.back();
    EXPECT_TRUE(is_entry_address(address));
    const auto entered = browse(access, target_of(address));
    ASSERT_TRUE(entered);
    EXPECT_EQ(entered->status, 303) << browser;
    EXPECT_FALSE(cookie_of(*entered).empty());
    ASSERT_EQ(written.size(), static_cast<std::size_t>(browser) + 2) << "a fresh address in the file";
    EXPECT_NE(written.back(), address);
    // The used one (on its way to a watcher, say) lets nobody in.
    EXPECT_EQ(browse(access, target_of(address))->status, 403);
  }
  // Sent on by the file (a page of no site of ours), the browser is let in by a page of ours that
  // goes on by itself: a redirect would carry on the file's navigation, with which the SameSite
  // cookie isn't sent, and the page would refuse the browser it had just let in.
  AccessRequest from_file{"GET", "/", target_of(written.back()).substr(2),
                          {{"host", access.host()}, {"accept", "text/html"}, {"sec-fetch-site", "cross-site"}}};
  const auto page = access.check(from_file);
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_FALSE(cookie_of(*page).empty());
  EXPECT_NE(page->body.find(R"(<meta http-equiv="refresh" content="0; url=/">)"), std::string::npos) << page->body;
  // Without a file, no token of one works.
  const std::string last = written.back();
  access.carry_in_file(nullptr);
  EXPECT_EQ(browse(access, target_of(last))->status, 403);
}

TEST(OriginEntry, EachRefusalIsAPageInTheProgramsWordsForABrowserAndAShortTextForAScript) {
  OriginAccess access(test_page_host, 47811);
  const std::string address = access.entry_address();
  ASSERT_EQ(browse(access, target_of(address))->status, 303);
  struct Case {
    const char* what;
    std::string target, host;
    int status;
    const char* heading;
    const char* text;  // a script's
  };
  const Case cases[] = {
      {"a used address", target_of(address), "", 403, "This address worked once.",
       "Open Sonvella from its window, or from the address it printed."},
      {"no session", "/albums", "", 403, "This browser isn't let in to Sonvella.",
       "Open Sonvella from its window, or from the address it printed."},
      {"an earlier run's address", "/", "fedcba9876543210fedcba9876543210.sonvella.localhost:47811", 421,
       "This address isn't the running Sonvella's.", "This address isn't Sonvella's."},
  };
  for (const auto& c : cases) {
    const auto page = browse(access, c.target, "", c.host);
    ASSERT_TRUE(page) << c.what;
    EXPECT_EQ(page->status, c.status) << c.what;
    EXPECT_EQ(header(*page, "Content-Type"), "text/html; charset=utf-8") << c.what;
    EXPECT_NE(page->body.find(std::string("<h1 id=\"refusal-title\">") + c.heading + "</h1>"), std::string::npos) << c.what;
    EXPECT_NE(page->body.find("<code>sonvella</code> in a terminal"), std::string::npos) << c.what;
    EXPECT_EQ(page->body.find("scripts/"), std::string::npos) << c.what;
    EXPECT_EQ(page->body.find("<script"), std::string::npos) << c.what;
    EXPECT_NE(header(*page, "Content-Security-Policy").value_or("").find("default-src 'none'"), std::string::npos) << c.what;
    // Nothing of the run is in it: whoever asked may be anyone.
    EXPECT_EQ(page->body.find(access.origin()), std::string::npos) << c.what;
    EXPECT_EQ(header(*page, "X-Sonvella-Refused").has_value(), c.status == 403) << c.what;

    AccessRequest call{"POST", "/api/me", std::nullopt, {{"host", c.host.empty() ? access.host() : c.host}, {"accept", "*/*"}}};
    const auto text = access.check(call);
    ASSERT_TRUE(text) << c.what;
    EXPECT_EQ(text->status, c.status) << c.what;
    EXPECT_EQ(text->body, c.text) << c.what;
  }
}

// The file is made in a folder only the user enters, never through what was planted at its name,
// and goes at the end of the run.
TEST(EntryFileTest, IsTheUsersAloneWrittenThroughNothingPlantedAndRemovedAtTheEnd) {
  const fs::path runtime = fs::temp_directory_path() / ("sonvella-entry-file-test-" + std::to_string(::getpid()));
  fs::remove_all(runtime);
  fs::create_directories(runtime);
  const char* before = std::getenv("XDG_RUNTIME_DIR");
  const std::string kept = before ? before : "";
  ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  {
    std::string error;
    auto file = EntryFile::place("/nonexistent", test_page_host, error);
    ASSERT_TRUE(file) << error;
    EXPECT_EQ(file->path(), runtime / "sonvella" / "sonvella-0123456789ab.html");
    EXPECT_TRUE(is_entry_file_url(file->url()));
    // Planted before the first write: a link to a file elsewhere.
    const fs::path elsewhere = runtime / "elsewhere";
    std::ofstream(elsewhere) << "theirs";
    fs::create_symlink(elsewhere, file->path());
    ASSERT_TRUE(file->write("http://0123456789abcdef0123456789abcdef.sonvella.localhost:1/?token=00ff"));
    EXPECT_FALSE(fs::is_symlink(file->path()));
    EXPECT_EQ(read_text(elsewhere), "theirs");
    struct stat info {};
    ASSERT_EQ(::stat(file->path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat((runtime / "sonvella").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    const std::string page = read_text(file->path());
    EXPECT_NE(page.find("url=http://0123456789abcdef0123456789abcdef.sonvella.localhost:1/?token=00ff\""), std::string::npos) << page;
    ASSERT_TRUE(file->write("http://0123456789abcdef0123456789abcdef.sonvella.localhost:1/?token=11ee"));
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(runtime / "sonvella")) ++entries;
    EXPECT_EQ(entries, 1u) << "no temporary file left beside it";
  }
  EXPECT_FALSE(fs::exists(runtime / "sonvella" / "sonvella-0123456789ab.html"));
  if (before) ::setenv("XDG_RUNTIME_DIR", kept.c_str(), 1);
  else ::unsetenv("XDG_RUNTIME_DIR");
  fs::remove_all(runtime);
}

TEST(EntryFileTest, OnlyFileUrlsOfTheProgramsOwnFormArePrinted) {
  EXPECT_TRUE(is_entry_file_url("file:///run/user/1000/sonvella/sonvella-0123456789ab.html"));
  EXPECT_TRUE(is_entry_file_url(file_url_of("/home/a b/sonvella-0123456789ab.html")));
  const char* refused[] = {
      "file:///run/user/1000/sonvella/sonvella-0123456789ab.html\x1b[2J",
      "file:///run/user/1000/sonvella/other.html",
      "file:///run/user/1000/sonvella/sonvella-0123456789ab.html\n",
      "file:///run/user/1000/a b/sonvella-0123456789ab.html",
      "file:///run/user/1000/%zz/sonvella-0123456789ab.html",
      "http://run/user/1000/sonvella/sonvella-0123456789ab.html",
      "",
  };
  for (const char* text : refused) EXPECT_FALSE(is_entry_file_url(text)) << text;
}

}  // namespace
}  // namespace sonvella::entry_test
