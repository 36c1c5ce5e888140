// Who may use the local origin. Any local process or web page can reach a loopback port, so every
// request must name our exact host, come from no foreign origin, and carry the session cookie that
// only the window (or a browser that opened a one-time address) holds. The cookie lasts for the
// run: a browser quit and opened again is still in, and the origin dies with the run anyway.
#pragma once
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "apps/desktop/service/local_reply.h"

namespace sonvella {

inline constexpr std::string_view session_cookie_name = "sonvella_session";
inline constexpr std::string_view invoke_key_header = "x-sonvella-invoke-key";
// On every command answer: this run's mark, which the page compares with its entry page's.
inline constexpr std::string_view run_mark_header = "X-Sonvella-Run";

struct AccessRequest {
  std::string method;
  std::string path;
  std::optional<std::string> query;
  HeaderList headers;
};

// Whether `text` is an entry address as `OriginAccess` writes them, and nothing else: what a later
// start prints of what the running instance told it.
bool is_entry_address(std::string_view text);

// Thread-safe. None of its secrets is ever logged.
class OriginAccess {
 public:
  // `host_name`: the page's host name ("<label>.sonvella.localhost"), the only one answered.
  OriginAccess(std::string_view host_name, unsigned port);

  const std::string& host() const { return host_; }      // "<label>.sonvella.localhost:PORT"
  const std::string& origin() const { return origin_; }  // "http://<label>.sonvella.localhost:PORT"
  const std::string& invoke_key() const { return invoke_key_; }
  // A value of this run's that only the program and its pages know: the entry page carries it, and
  // every command answer. A tab asks whether its run still answers by it; whatever else serves the
  // port later (another user) never saw it, as the page never sends it.
  const std::string& run_mark() const { return run_mark_; }
  // The address to open first: the origin's root with the one-time token.
  std::string entry_address() const;
  // A fresh one-time token (the old one, if unused, stops working); for a window that reloads from scratch.
  std::string renew_entry_token();
  // Another one-time address beside the window's, for a test that calls the origin as the page does.
  std::string spare_entry_address();
  // The address that a private file of the user's carries (one only the user can read: no command
  // line shows it). Its token is renewed each time it is used, so the same file lets any browser of
  // the user's in again; `changed` gets each address, the first one at once, with the access's lock
  // held (it writes the file). Null: no file carries a way in any more.
  void carry_in_file(std::function<void(const std::string& address)> changed);

  // None when the request may go on; otherwise the reply that refuses it (or, for the entry
  // address, the redirect that sets the session cookie).
  std::optional<LocalReply> check(const AccessRequest& request);
  // Whether a command call carries this run's invoke key.
  bool invoke_key_matches(const HeaderList& headers) const;

 private:
  // The session's cookie and the way on into the page at `path`; `from_elsewhere`: the browser was
  // sent by a page of another site.
  LocalReply let_in(const std::string& path, bool from_elsewhere);

  std::string host_, origin_, invoke_key_, run_mark_;
  mutable std::mutex mutex_;
  std::string entry_token_;  // empty once used
  std::vector<std::string> spare_tokens_;  // each removed once used
  std::string file_token_;  // the private file's, renewed at each use; empty without a file
  std::function<void(const std::string&)> file_changed_;
  std::set<std::string> sessions_;
};

}  // namespace sonvella
