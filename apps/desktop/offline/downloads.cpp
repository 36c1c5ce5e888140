/*
 * Fetches one file from the service and saves it in the Downloads folder. download_file does the
 * checks that can be answered at once and starts a thread; download_worker then sends the request,
 * picks a file name, streams the body to disk and reports by events. Failures before the thread
 * starts are returned to the caller, later ones reach the page only as a "failed" event. The
 * helpers parse the Content-Disposition header and word the service's refusals.
 */
#include "apps/desktop/offline/downloads.h"

#include <fmt/format.h>

#include <thread>
#include <vector>

#include "apps/desktop/core/app.h"
#include "apps/desktop/library/database/path_text.h"
#include "apps/desktop/offline/offline_save.h"
#include "apps/desktop/offline/service_fetch.h"
#include "apps/desktop/service/service_address.h"
#include "apps/desktop/service/session.h"
#include "apps/desktop/shell/download_names.h"
#include "common/file_failure.h"
#include "common/strict_json.h"
#include "common/text.h"

namespace sonvella {
namespace {

std::string_view trim_blanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// Takes off every quote at either end, paired or not, and leaves quotes inside the text alone.
std::string_view strip_quotes(std::string_view text) {
  while (!text.empty() && text.front() == '"') text.remove_prefix(1);
  while (!text.empty() && text.back() == '"') text.remove_suffix(1);
  return text;
}

// Answers -1 for a character that isn't a hexadecimal digit, which decode_extended takes as a
// malformed pair.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// RFC 5987 read simply: charset and language before "''" ignored, %XX decoded; none when a pair
// isn't hexadecimal or the result isn't UTF-8.
std::optional<std::string> decode_extended(std::string_view value) {
  value = strip_quotes(value);
  // For UTF-8''caf%C3%A9.txt this leaves caf%C3%A9.txt; the pairs then become the bytes 12*16+3 =
  // 195 and 10*16+9 = 169, which together are one UTF-8 character. Without the two quotes the
  // whole value is decoded.
  if (const auto quotes = value.find("''"); quotes != std::string_view::npos) value.remove_prefix(quotes + 2);
  std::string decoded;
  for (std::size_t i = 0; i < value.size(); ++i) {
    // A percent sign with fewer than two characters after it is kept as it stands, so "50%" stays
    // "50%".
    if (value[i] == '%' && i + 2 < value.size()) {
      const int high = hex_value(value[i + 1]), low = hex_value(value[i + 2]);
      if (high < 0 || low < 0) return std::nullopt;
      decoded.push_back(static_cast<char>(high * 16 + low));
      i += 2;
    } else {
      decoded.push_back(value[i]);
    }
  }
  // Checked on the decoded bytes, since the pairs can spell any byte sequence.
  if (!is_valid_utf8(decoded)) return std::nullopt;
  return decoded;
}

// Prefers the service's own words, the text under "error" in a JSON object. Any other body, such
// as an HTML page, gives a general message with the status, such as "Sonvella said no (502)".
std::string failure_message(int status, const std::string& text) {
  if (auto parsed = parse_strict_json(text); parsed && parsed->value.is_object()) {
    const auto error = parsed->value.find("error");
    if (error != parsed->value.end() && error->is_string()) return error->get<std::string>();
  }
  return fmt::format("Sonvella said no ({})", status);
}

// Writes the body into a new file of `folder` named after `name` without replacing any file;
// answers its path. On failure nothing of it is left.
std::expected<std::filesystem::path, std::string> save_body(HttpBodyReader& body, const std::filesystem::path& folder,
                                                            const std::string& name,
                                                            const std::function<bool()>& stopping) {
  // Every early return below leaves the file unpublished, and its destruction at the end of this
  // function clears it away.
  auto file = DownloadFile::create(folder, name);
  if (!file) return std::unexpected(file.error());
  std::vector<char> buffer(8192);
  for (;;) {
    if (stopping && stopping()) return std::unexpected(std::string("Sonvella is closing."));
    auto count = body.read(buffer.data(), buffer.size());
    if (!count) return std::unexpected(count.error());
    // A read of zero bytes is the end of the body.
    if (*count == 0) break;
    if (auto written = file->write(std::string_view(buffer.data(), *count)); !written)
      return std::unexpected(written.error());
  }
  return file->publish();
}

}  // namespace

std::optional<std::string> content_disposition_name(std::string_view value) {
  for (const unsigned char c : value)
    if (c != '\t' && (c < 0x20 || c > 0x7E)) return std::nullopt;
  std::optional<std::string> candidate;
  std::size_t start = 0;
  // The bound is inclusive so that an empty value or one ending in ";" still gets its last, empty
  // piece; start then moves past the size and the loop ends.
  while (start <= value.size()) {
    auto end = value.find(';', start);
    if (end == std::string_view::npos) end = value.size();
    const std::string_view piece = trim_blanks(value.substr(start, end - start));
    if (piece.starts_with("filename*=")) {
      // A usable extended name wins at once, wherever it stands: filename="a.flac";
      // filename*=UTF-8''b.flac gives b.flac. An unusable one is passed over and the plain name
      // still counts.
      if (auto name = decode_extended(piece.substr(10))) return name;
    } else if (piece.starts_with("filename=")) {
      candidate = std::string(strip_quotes(piece.substr(9)));
    }
    start = end + 1;
  }
  return candidate;
}

std::string fallback_download_name(std::string_view path) {
  // The query goes first, because a slash inside it would otherwise be taken for the last one of
  // the path.
  path = path.substr(0, path.find('?'));
  const auto slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::expected<void, std::string> download_file(App& app, std::string path) {
  if (!is_service_api_path(path)) return std::unexpected(std::string("That isn't a Sonvella download"));
  const auto session = load_session(app);
  if (!session) return std::unexpected(std::string("Sign in first"));
  std::string base = server_base_url(app);
  auto offline = app.state<Offline>();
  if (!offline) {
    // The wiring registers it at start-up; a table used without it (tests) gets one on first use.
    app.manage(std::make_shared<Offline>());
    offline = app.state<Offline>();
  }
  // Taken before the thread starts and moved into the thread's closure, so the work stays
  // registered for as long as the closure lives and not just until this function returns.
  OfflineWork work(offline);
  if (!work.started()) return std::unexpected(std::string("Sonvella is closing."));
  // The thread owns copies of everything it uses; the program's end stops and joins it.
  const bool started = app.threads().start([&app, path = std::move(path), base = std::move(base),
                                            token = session->token, offline,
                                            work = std::make_shared<OfflineWork>(std::move(work))](std::stop_token stop) mutable {
    // Either signal ends the download: the offline state's stopping flag or the thread's own stop
    // request.
    download_worker(app, std::move(path), std::move(base), std::move(token),
                    [offline, stop] { return offline->stopping.load() || stop.stop_requested(); });
  });
  if (!started) return std::unexpected(std::string("Sonvella is closing."));
  return {};
}

void download_worker(App& app, std::string path, std::string base, std::string token,
                     std::function<bool()> stopping) {
  // The name used in events until the answer's headers are known.
  const std::string fallback = fallback_download_name(path);
  const auto failed = [&](const std::string& name, const std::string& message) {
    emit_download_event(app, path, name, "failed", std::nullopt, message);
  };
  auto answer = send_download_request(base, path, token, stopping);
  if (!answer) return failed(fallback, answer.error());
  // A refusal's body is read as text for its message and never saved as a file.
  if (answer->status != 200) return failed(fallback, failure_message(answer->status, read_body_text(*answer->body)));

  std::optional<std::string> chosen;
  if (const auto disposition = answer->header("Content-Disposition")) chosen = content_disposition_name(*disposition);
  // Both possible names come from outside, so whichever is chosen goes through safe_file_name
  // before it becomes part of a path.
  const std::string name = safe_file_name(chosen ? *chosen : fallback);
  emit_download_event(app, path, name, "saving", std::nullopt, std::nullopt);

  const auto folder = downloads_folder();
  std::error_code error;
  // A folder that already exists is no error here.
  std::filesystem::create_directories(folder, error);
  const std::string action = "Couldn't save " + name;
  if (error) return failed(name, mendable_file_failure(error.value(), action, path_text(folder)).value_or(error.message()));

  // The ".download" file is gone before "failed" is told: whoever waits for the event (and may
  // end the process then) never finds it left behind.
  auto saved = save_body(*answer->body, folder, name, stopping);
  if (!saved)
    return failed(name, mendable_file_failure(saved.error(), action, path_text(folder))
                            .value_or("Couldn't save the file: " + saved.error()));
  emit_download_event(app, path, name, "done", path_text(*saved), std::nullopt);
}

}  // namespace sonvella
