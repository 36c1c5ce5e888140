#include "apps/desktop/service/origin/refusal_page.h"

#include <fmt/format.h>

#include "common/text.h"

namespace sonvella {
namespace {

struct RefusalText {
  std::uint16_t status;
  std::string_view title;
  std::string_view what;
  std::string_view plain;  // for a script's call, which shows no page
};

RefusalText text_of(Refusal refusal) {
  switch (refusal) {
    case Refusal::used_address:
      return {403, "This address worked once.",
              "An address with a token lets one browser in to Sonvella, once. This one has been used already, so "
              "Sonvella doesn't open it again.",
              "Open Sonvella from its window, or from the address it printed."};
    case Refusal::no_session:
      return {403, "This browser isn't let in to Sonvella.",
              "Sonvella answers only the browsers it has let in while it runs, and this one hasn't been let in yet "
              "(or was let in by an earlier run of Sonvella).",
              "Open Sonvella from its window, or from the address it printed."};
    case Refusal::other_run:
      break;
  }
  return {421, "This address isn't the running Sonvella's.",
          "Each start of Sonvella has an address of its own. This tab or bookmark belongs to an earlier run of "
          "Sonvella, which has ended, and the Sonvella running now doesn't answer at it.",
          "This address isn't Sonvella's."};
}

// The program's palette (light, and dark when the system prefers it), in a page that loads nothing:
// nothing of the program's is served to a browser it hasn't let in.
constexpr std::string_view page_style = R"(
:root { color-scheme: light dark; --bg: #f7f7f5; --surface: #ffffff; --fg: #18181b; --muted: #5f5f66;
  --line: #e2e2df; --accent: #e4572e; }
@media (prefers-color-scheme: dark) {
  :root { --bg: #111113; --surface: #18181b; --fg: #f4f4f5; --muted: #a1a1aa; --line: #2e2e33; --accent: #f26b43; }
}
html, body { margin: 0; min-height: 100%; background: var(--bg); color: var(--fg);
  font: 16px/1.5 system-ui, -apple-system, "Segoe UI", Roboto, sans-serif; }
main { box-sizing: border-box; min-height: 100vh; display: flex; align-items: center; justify-content: center; padding: 1.5rem; }
.card { display: flex; flex-direction: column; gap: 0.75rem; max-width: 34rem; padding: 1.25rem 1.5rem;
  border: 1px solid var(--line); border-radius: 0.75rem; background: var(--surface); }
.brand { margin: 0; font-size: 0.85rem; font-weight: 600; letter-spacing: 0.04em; text-transform: uppercase; color: var(--accent); }
h1 { margin: 0; font-size: 1.3rem; line-height: 1.3; }
p, ol { margin: 0; }
ol { padding-left: 1.25rem; display: flex; flex-direction: column; gap: 0.5rem; }
.muted { color: var(--muted); }
code { font-family: ui-monospace, "SFMono-Regular", Menlo, monospace; font-size: 0.9em; padding: 0.05rem 0.3rem;
  border-radius: 0.3rem; background: var(--bg); border: 1px solid var(--line); }
)";

std::string page_of(const RefusalText& text) {
  return fmt::format(R"(<!doctype html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1.0">
<meta name="color-scheme" content="light dark">
<title>Sonvella</title>
<style>{}</style>
</head>
<body>
<main>
<section class="card" role="alert" aria-labelledby="refusal-title">
<p class="brand">Sonvella</p>
<h1 id="refusal-title">{}</h1>
<p>{}</p>
<p><strong>To get in now:</strong></p>
<ol>
<li>Open the first line the running Sonvella printed when it started, a file only you can read (in most terminals a click on it opens it). It lets your browser in for as long as this Sonvella runs, as often as you open it.</li>
<li>If you don't have it, start Sonvella again as you usually do: from your applications menu, or <code>sonvella</code> in a terminal. While Sonvella runs, that starts no second copy: it brings the window forward, or prints the way in again.</li>
</ol>
<p class="muted">With a window, Sonvella is in its window.</p>
</section>
</main>
</body>
</html>
)",
                     page_style, text.title, text.what);
}

}  // namespace

bool wants_page(const HeaderList& headers) {
  for (const auto& [name, value] : headers)
    if (iequals_ascii(name, "accept")) return value.find("text/html") != std::string::npos;
  return false;
}

LocalReply refusal_reply(Refusal refusal, bool page) {
  const RefusalText text = text_of(refusal);
  LocalReply reply = page ? LocalReply{text.status, {{"Content-Type", "text/html; charset=utf-8"}}, {}}
                          : text_reply(text.status, text.plain);
  if (page) {
    reply.body = page_of(text);
    // The page runs nothing and loads nothing.
    reply.headers.emplace_back("Content-Security-Policy", "default-src 'none'; style-src 'unsafe-inline'; base-uri 'none'; form-action 'none'");
  }
  reply.headers.emplace_back("Cache-Control", "no-store");
  return reply;
}

}  // namespace sonvella
