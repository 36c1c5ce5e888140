// Own servers against the fake Subsonic and Jellyfin servers over loopback: discovery, sign-in and
// sign-out with what they keep, and the forwarding of the page's "/own/" requests.
#include <gtest/gtest.h>

#include "apps/desktop/core/commands/command_table.h"
#include "apps/desktop/service/own/own_connection.h"
#include "apps/desktop/service/own/own_find.h"
#include "apps/desktop/service/own/own_sign_in.h"
#include "apps/desktop/service/proxy/web_request.h"
#include "platform/atomic_file.h"
#include "tests/service/fake_kestle.h"
#include "tests/service/own/fake_peer.h"

namespace sonvella::test {
namespace {

using nlohmann::json;

// Runs the real probe, sign-in, commands and forwarding against child-process servers, then reads
// each server's request log to see what was really sent. The free tests call the probe and sign-in
// functions directly and flatten each result to one string, so that success and failure compare
// alike. The fixture's tests go through the command table and share one app, whose sign-in decides
// what forwarding does. Resetting a fake's log between steps ties the entries checked later to the
// step under test.
std::string find_text(const std::string& address) {
  const auto found = own_find_probe(address);
  return found ? found->kind + " " + found->server : found.error();
}

// Success shows the username held in the session, not the argument, so trimming and the server's
// own spelling become visible.
std::string sign_in_text(OwnServerKind kind, const std::string& server, const std::string& user,
                         const std::string& password) {
  const auto session = own_sign_in_blocking(kind, server, user, password);
  return session ? "ok " + session->server.username : session.error();
}

// Every logged request's query and headers, and every failure, must be free of these.
void expect_no_secret(const std::string& text, const std::vector<std::string>& secrets) {
  // This is a plain substring search, so a short fragment such as "t=" also matches inside a
  // longer name.
  for (const auto& secret : secrets) EXPECT_EQ(text.find(secret), std::string::npos) << text;
}

TEST(OwnFind, TellsWhichServerAnswers) {
  FakePeer subsonic("subsonic.mjs"), jellyfin("jellyfin.mjs"), service("kestle.mjs");
  // Surrounding spaces and trailing slashes must go, leaving the base address that later requests
  // are built on.
  EXPECT_EQ(find_text(" " + subsonic.base() + "// "), "subsonic " + subsonic.base());
  EXPECT_EQ(find_text(jellyfin.base()), "jellyfin " + jellyfin.base());
  // An address copied from the browser, with the web client's path and fragment, must lead back to
  // the server's root.
  EXPECT_EQ(find_text(jellyfin.base() + "/web/#/home"), "jellyfin " + jellyfin.base());
  EXPECT_EQ(find_text(jellyfin.base() + "/web"), "jellyfin " + jellyfin.base());
  EXPECT_EQ(find_text(service.base()), "sonvella " + service.base());
  const std::string nothing = "No Sonvella, Navidrome, Jellyfin or other Subsonic server at that address.";
  EXPECT_EQ(find_text(subsonic.base() + "/webdav"), nothing) << "a path that only starts with web";
  const std::string unreachable = "Can't reach that address. Check it and your connection.";
  // With or without a scheme, a refused connection gives the unreachable sentence, not the one for
  // a server of an unknown kind.
  EXPECT_EQ(find_text("127.0.0.1:9"), unreachable);
  EXPECT_EQ(find_text("http://127.0.0.1:9"), unreachable);

  // The fake now reports another product name, in capitals, which must still be recognised as
  // Emby.
  jellyfin.post("/__control/product", {{"name", "EMBY Server"}});
  EXPECT_EQ(find_text(jellyfin.base()), "Emby isn't supported. Jellyfin, Navidrome and other Subsonic servers are.");
  // No probe sends credentials of any kind.
  for (const auto& entry : subsonic.log())
    for (const auto& header : entry.at("headers")) EXPECT_NE(ascii_lower(header[0].get<std::string>()), "authorization");
}

TEST(OwnSignIn, SubsonicAnswersBecomeTheUsersSentences) {
  FakePeer subsonic("subsonic.mjs"), jellyfin("jellyfin.mjs");
  const auto kind = OwnServerKind::subsonic;
  EXPECT_EQ(sign_in_text(kind, subsonic.base() + "/", " ada ", "correct horse"), "ok ada");
  EXPECT_EQ(sign_in_text(kind, subsonic.base(), "ada", "wrong"), "Wrong username or password.");
  // A name of spaces is empty once trimmed and gets its own sentence instead of the server's
  // answer.
  EXPECT_EQ(sign_in_text(kind, subsonic.base(), "   ", "x"), "Enter your username.");
  EXPECT_EQ(sign_in_text(kind, jellyfin.base(), "ada", "x"), "No Navidrome, Jellyfin or other Subsonic server at that address.");
  const std::string unreachable = sign_in_text(kind, "http://127.0.0.1:9", "ada", "secret-password");
  EXPECT_TRUE(unreachable.starts_with("Can't reach your server. ")) << unreachable;
  // A Subsonic request carries user, token and salt in its URL, so an error text that quoted the
  // URL would reveal them.
  expect_no_secret(unreachable, {"secret-password", "t=", "s=", "u=ada"});
  // Codes 41 and 50 have fixed sentences, and the server's message for 50 is dropped. Otherwise
  // the message is trimmed and ends in one full stop: " Gone away " gains one, "Done." keeps its
  // own. With no message, a general sentence is used.
  const std::pair<json, std::string> scripted[] = {
      {{{"code", 41}}, "This server does not accept token sign-in for this account."},
      {{{"code", 50}, {"message", "ignored"}}, "Your account on this server is not allowed to do that."},
      {{{"code", 70}, {"message", " Gone away "}}, "The server said: Gone away."},
      {{{"code", 0}, {"message", "Done."}}, "The server said: Done."},
      {{{"code", 0}}, "The server refused that."},
  };
  for (const auto& [error, sentence] : scripted) {
    // The password is right each time, so the sentence can only come from the scripted error.
    subsonic.post("/__control/error", error);
    EXPECT_EQ(sign_in_text(kind, subsonic.base(), "ada", "correct horse"), sentence) << error.dump();
  }
  // Ends the scripted errors, so that the sign-in below can succeed.
  subsonic.reset();
  // The token travels, never the password; each sign-in has its own salt.
  ASSERT_EQ(sign_in_text(kind, subsonic.base(), "ada", "correct horse"), "ok ada");
  const json sent = subsonic.log().back();
  EXPECT_EQ(sent.at("path"), "/rest/ping.view");
  EXPECT_TRUE(sent.at("query").get<std::string>().starts_with("u=ada&t=")) << sent.at("query");
  expect_no_secret(sent.dump(), {"correct", "horse"});
}

TEST(OwnSignIn, JellyfinAnswersBecomeTheUsersSentences) {
  FakePeer jellyfin("jellyfin.mjs");
  const auto kind = OwnServerKind::jellyfin;
  const auto session = own_sign_in_blocking(kind, jellyfin.base(), "ADA", "correct horse");
  ASSERT_TRUE(session) << session.error();
  EXPECT_EQ(session->server.username, "Ada") << "the name as the server keeps it";
  EXPECT_EQ(session->server.user_id, "a1b2c3d4e5f60718293a4b5c6d7e8f90");
  EXPECT_TRUE(session->server.device_id.starts_with("sonvella-"));
  // "sonvella-" is 9 characters, followed by an id of 32.
  EXPECT_EQ(session->server.device_id.size(), 9u + 32u);
  // For Jellyfin the session's secret is the token the server issued, not the password.
  EXPECT_EQ(jellyfin.get("/__control/tokens").at(0).at("token"), session->secret);

  EXPECT_EQ(sign_in_text(kind, jellyfin.base(), "ada", "wrong"), "Wrong username or password.");
  // The actions are used up in order, one per sign-in: a 500 puts its status in the sentence,
  // while a 200 whose user has no id and a 200 that isn't JSON give the sentence without a number.
  jellyfin.post("/__control/faults", {{"path", "/Users/AuthenticateByName"},
                                      {"actions", {{{"status", 500}}, {{"status", 200}, {"body", R"({"AccessToken":"x","User":{}})"}},
                                                   {{"status", 200}, {"body", "<html>"}}}}});
  EXPECT_EQ(sign_in_text(kind, jellyfin.base(), "ada", "x"), "Your server didn't sign you in (500). Try again.");
  EXPECT_EQ(sign_in_text(kind, jellyfin.base(), "ada", "x"), "Your server didn't sign you in. Try again.");
  EXPECT_EQ(sign_in_text(kind, jellyfin.base(), "ada", "x"), "Your server didn't sign you in. Try again.");
}

// The commands, through the program's table, with an in-memory credential store.
class OwnCommandsTest : public ::testing::Test {
 protected:
  // The name must be in the table, because the entry found is used without a check.
  CommandResult invoke(const std::string& name, const json& args) {
    CommandCall call{name, args, {}};
    return table.find(name)->run(*service.app, call);
  }
  // Always sends the right password, so it suits only sign-ins meant to succeed; tests of refusals
  // call invoke themselves. A failure is recorded but doesn't stop the test, which goes on with a
  // null answer.
  json sign_in(const std::string& kind, const std::string& server, const std::string& user = "ada") {
    auto answer = invoke("own_sign_in", {{"kind", kind}, {"server", server}, {"username", user}, {"password", "correct horse"}});
    EXPECT_TRUE(answer) << (answer ? "" : answer.error());
    return answer ? json(std::get<nlohmann::ordered_json>(answer->value)) : json();
  }
  LocalReply forward(const std::string& method, const std::string& path_with_query, HeaderList headers = {}) {
    WebRequest request{method, path_with_query, std::nullopt, std::move(headers), {}};
    // Splits at the first "?": "/own/rest/ping.view?f=json" gives the path "/own/rest/ping.view"
    // and the query "f=json". Without a "?" the query stays unset, which differs from empty.
    if (const auto at = request.path.find('?'); at != std::string::npos) {
      // The query must be copied out before the resize cuts it off the path.
      request.query = request.path.substr(at + 1);
      request.path.resize(at);
    }
    return forward_to_own_server(*service.app, request);
  }

  // GoogleTest builds a new fixture for each test, so each starts signed out, with newly started
  // fakes and empty logs.
  ServiceApp service;
  CommandTable table = make_command_table();
  FakePeer subsonic{"subsonic.mjs"};
  FakePeer jellyfin{"jellyfin.mjs"};
};

TEST_F(OwnCommandsTest, SignInKeepsTheRecordAndSecretApartAndForwardsAtOnce) {
  // Before any sign-in there is nothing to forward to, and the page gets a 401.
  EXPECT_EQ(forward("GET", "/own/rest/ping.view").status, 401);
  const json answer = sign_in("subsonic", " " + subsonic.base() + "/ ");
  // The record holds the cleaned address, and blank ids because Subsonic has none. Both sides are
  // plain json, which sorts its keys, so field order doesn't matter.
  EXPECT_EQ(answer.dump(), json::parse(R"({"kind":"subsonic","server":")" + subsonic.base() +
                                       R"(","username":"ada","userId":"","deviceId":""})").dump());
  // The secret's key is "own", the server and the username, joined by spaces; for Subsonic the
  // secret is the password itself.
  EXPECT_EQ(service.secret("own " + subsonic.base() + " ada"), "correct horse");
  const auto file = platform::read_whole_file(desktop_settings_path(*service.app));
  ASSERT_TRUE(file);
  EXPECT_EQ(file->find("correct horse"), std::string::npos);
  EXPECT_TRUE(own_server_in_use(*service.app));

  // Clears the sign-in's own request, so that log entries 0 and 1 are the two forwarded pings.
  subsonic.reset();
  ASSERT_EQ(forward("GET", "/own/rest/ping.view?f=json").status, 200);
  ASSERT_EQ(forward("GET", "/own/rest/ping.view?f=json").status, 200);
  const json log = subsonic.log();
  const std::string first = log.at(0).at("query"), second = log.at(1).at("query");
  // The credentials go in front of the page's own query.
  EXPECT_TRUE(first.starts_with("u=ada&t=") && first.ends_with("&f=json")) << first;
  EXPECT_NE(first, second) << "a fresh salt per request";

  // Audio never comes more than 4 MiB at a time; other paths keep the page's Range.
  const LocalReply audio = forward("GET", "/own/rest/stream.view?id=s1&v=1.16.1&c=sonvella&f=json", {{"range", "bytes=0-"}});
  EXPECT_EQ(audio.status, 206);
  // 4 MiB is 4 * 1024 * 1024 = 4194304 bytes. A Range names its last byte inclusively, so the
  // request ends at 4194303.
  EXPECT_EQ(audio.body.size(), 4194304u);
  EXPECT_EQ(FakeKestle::header(subsonic.log().back(), "range"), "bytes=0-4194303");
  forward("GET", "/own/rest/getAlbumList2.view?f=json", {{"range", "bytes=0-"}});
  EXPECT_EQ(FakeKestle::header(subsonic.log().back(), "range"), "bytes=0-");
}

TEST_F(OwnCommandsTest, JellyfinForwardingCarriesOneAuthorizationAndCapsMediaPaths) {
  const json answer = sign_in("jellyfin", jellyfin.base());
  EXPECT_EQ(answer.at("username"), "Ada");
  jellyfin.reset();
  const LocalReply items = forward("GET", "/own/Items", {{"accept", "application/json"}});
  EXPECT_EQ(items.status, 200) << items.body;
  const json sent = jellyfin.log().back();
  // Jellyfin's credentials travel in a header, so a request without a query must arrive without
  // one.
  EXPECT_EQ(sent.at("query"), nullptr);
  // Counts instead of searching, as a second authorization header would otherwise go unnoticed.
  // Header names ignore case, hence the lowering.
  int authorizations = 0;
  for (const auto& header : sent.at("headers")) authorizations += ascii_lower(header[0].get<std::string>()) == "authorization";
  EXPECT_EQ(authorizations, 1);

  // "/own/Items/j1/Download" is capped while "/own/Items/j1" below is not, so the choice can't
  // rest on the "/own/Items/" prefix.
  for (const char* path : {"/own/Audio/j1/stream", "/own/Items/j1/Download"}) {
    const LocalReply audio = forward("GET", path, {{"range", "bytes=0-"}});
    EXPECT_EQ(audio.status, 206) << path;
    EXPECT_EQ(FakeKestle::header(jellyfin.log().back(), "range"), "bytes=0-4194303") << path;
  }
  forward("GET", "/own/Items/j1", {{"range", "bytes=0-"}});
  EXPECT_EQ(FakeKestle::header(jellyfin.log().back(), "range"), "bytes=0-");
}

TEST_F(OwnCommandsTest, SigningInElsewhereLeavesNoEarlierSecretBehind) {
  sign_in("subsonic", subsonic.base());
  sign_in("jellyfin", jellyfin.base());
  // Signing in to a second server replaces the first, so the secret under the old key must be
  // removed.
  EXPECT_EQ(service.secret("own " + subsonic.base() + " ada"), std::nullopt);
  // The key uses "Ada", the server's spelling, although "ada" was typed.
  EXPECT_TRUE(service.secret("own " + jellyfin.base() + " Ada"));
  // Signing in again to the same server keeps its (new) secret.
  sign_in("jellyfin", jellyfin.base());
  EXPECT_TRUE(service.secret("own " + jellyfin.base() + " Ada"));
  // The two Jellyfin sign-ins each got a token, and signing in again didn't end the earlier one on
  // the server.
  EXPECT_EQ(jellyfin.get("/__control/tokens").size(), 2u);
}

TEST_F(OwnCommandsTest, SignOutForgetsEverythingAndEndsTheJellyfinSession) {
  sign_in("jellyfin", jellyfin.base());
  // With "remote" true the server is also told to end the session, which is why its token list is
  // empty next.
  ASSERT_TRUE(invoke("own_sign_out", {{"remote", true}}));
  EXPECT_TRUE(jellyfin.get("/__control/tokens").empty());
  // The connection in use, the saved settings and the stored secret are separate places, and each
  // must be cleared.
  EXPECT_FALSE(own_server_in_use(*service.app));
  EXPECT_FALSE(read_desktop_settings(*service.app).own);
  EXPECT_EQ(service.secret("own " + jellyfin.base() + " Ada"), std::nullopt);
  EXPECT_EQ(forward("GET", "/own/Items").status, 401);

  // A Subsonic connection sends nothing on sign-out; no connection at all is fine too.
  sign_in("subsonic", subsonic.base());
  // Drops the sign-in's ping from the log, so that any entry left would come from the sign-out.
  subsonic.reset();
  ASSERT_TRUE(invoke("own_sign_out", {{"remote", true}}));
  EXPECT_TRUE(subsonic.log().empty());
  ASSERT_TRUE(invoke("own_sign_out", {{"remote", false}}));
}

TEST_F(OwnCommandsTest, RefusesWhileSignedInToTheServiceAndOnBadArguments) {
  // Puts the app in the state of being signed in to the service, which rules out an own server at
  // the same time.
  ASSERT_TRUE(store_sign_in(*service.app, Session{"http://127.0.0.1:9", "token", "ada@example.com", "ada", true}));
  const auto refused = invoke("own_sign_in", {{"kind", "subsonic"}, {"server", subsonic.base()}, {"username", "ada"}, {"password", "x"}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Sign out first");
  // The refusal has to come before any contact, so the password never reaches the server.
  EXPECT_TRUE(subsonic.log().empty());
  EXPECT_FALSE(invoke("own_sign_in", {{"kind", "emby"}, {"server", "x"}, {"username", "a"}, {"password", "b"}}));
  // "remote" has no default, and leaving it out is an error.
  EXPECT_FALSE(invoke("own_sign_out", json::object()));
}

TEST_F(OwnCommandsTest, ASecretTheKeyringWontTakeStoresNothing) {
  // A credential store that fails to keep secrets. Server and password are good, so the refusal
  // can only come from the step that stores the secret.
  auto broken = platform::make_memory_secret_store(false);
  use_credential_store(*service.app, *broken);
  const auto refused = invoke("own_sign_in", {{"kind", "subsonic"}, {"server", subsonic.base()}, {"username", "ada"},
                                              {"password", "correct horse"}});
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("Couldn't keep the sign-in: ")) << refused.error();
  // A failed store must leave no half-made sign-in: no saved record, no connection in use, and
  // forwarding still answers 401.
  EXPECT_FALSE(read_desktop_settings(*service.app).own);
  EXPECT_FALSE(own_server_in_use(*service.app));
  EXPECT_EQ(forward("GET", "/own/rest/ping.view").status, 401);
}

TEST_F(OwnCommandsTest, UnreachableServerFailureCarriesNoToken) {
  // Held by pointer so that the server can be ended in mid-test. The gone.reset() below is the
  // pointer's, which destroys the process object, not FakePeer's reset(), which only posts to the
  // running fake.
  auto gone = std::make_unique<FakePeer>("subsonic.mjs");
  sign_in("subsonic", gone->base());
  gone.reset();  // the address now refuses connections
  const LocalReply reply = forward("GET", "/own/rest/ping.view?f=json");
  // The app is still signed in, so the answer is 502 for a server that can't be reached, not the
  // 401 for a missing sign-in.
  EXPECT_EQ(reply.status, 502);
  EXPECT_NE(reply.body.find("Can't reach your server. "), std::string::npos) << reply.body;
  expect_no_secret(reply.body, {"correct horse", "t=", "s=", "u=ada"});
}

}  // namespace
}  // namespace sonvella::test
