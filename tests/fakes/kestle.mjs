// A fake of the Kestle service's HTTP interface, on 127.0.0.1 with a port of its own choosing.
//
//   node kestle.mjs [--port N]
//
// Prints {"port": N} as its first line. Strict like the real service: every request must carry
// "X-Sonvella-App-Version"; every path under /api/ except the account endpoints needs a valid
// device token ("Authorization: Bearer …", 401 otherwise); request bodies are checked member by
// member. Answers are JSON unless said otherwise.
//
// Each area of the service is a module of tests/fakes/kestle/ that adds its routes with
// `route(method, pattern, handler)` and its control paths with `addControl(method, path, handler)`
// (both from kestle/service.mjs, the shared state, checks and server); a new area is a new module
// and one import line below.
//
// Service endpoints of the first areas:
//   POST /api/auth/device          device sign-in: body exactly {appVersion, deviceName, login,
//                                  password, platform}, compact, keys sorted; 200 {token, user}
//   GET  /api/me                   the account of the token
//   GET  /api/auth/status          what the sign-in screens offer (open)
//   POST /api/auth/join|signup     {email, password[, username]}: new account (with a Kestle from
//                                  signup, without from join), web-session cookies
//   POST /api/auth/reset           {email, code "123456", password}: new password, cookies
//   POST /api/auth/signout         closes the web session named by the cookie
//   POST /api/auth/device/signout  forgets the device token
//   GET  /api/library/albums[/ID]  the account's albums, an album with its tracks
//   GET  /api/history?tz=…[&days=N&before=DATE]  plays by day from the albums' `playedOn` dates:
//                                  {days: [{date, albums: [{album, plays}]}], next}
//   POST /api/playlists            {name, trackIds}: a new playlist of catalog tracks; {playlist}
//   GET  /api/playlists/ID         {playlist, tracks}
//   GET  /api/library/genres       {genres: [{name, albumCount}]} by exact genre, lower-cased byte order
//   GET  /api/library/tracks       {tracks, total}: `limit` (at most 500) tracks from `offset`, in the
//                                  program's track order for `sort`, filtered by starred, genre, q
//                                  and from=mine; tracks take their album's members unless set
//   GET  /api/library/search?q=T   {artists, albums, tracks, q} whose names hold T, 50 of each
//   GET  /api/library/artists      {artists: [{id, name, albumCount, owner, artAlbumId, artVersion}]}
//                                  of the catalog's album artists (artAlbumId: the first album with
//                                  art, else null), in the program's artist order (sort=recent: newest
//                                  album first); from=mine or household, genre; refuses place
//   GET  /api/library/artists/ID   {artist, albums}
//   GET  /api/art/ID               a small PNG (not JSON)
//   GET  /api/discover/cover/MBID?size=1..1200  a small PNG (not JSON)
//   GET  /api/cover-options?q=TEXT cover choices for a search text: {q, options: [{id, url}], query, covers}
//   GET  /api/download/ID          a track's file when `canDownload` (403 otherwise), paced by
//                                  /__control/downloads {chunkDelayMs?, stallAfter?}
//   GET  /api/stream/ID            audio bytes, one byte range: 206 + Content-Range
//   POST /api/library/link         which files the account holds: exactly {files: [≤1000 {sha256,
//                                  size, album?, title?, trackNo?, disc?, duration?}]}; {links:
//                                  [{sha256, trackId, albumId, how}]}, how "hash" or "tags" (near)
//   /api/uploads[/ID]              tus 1.0.0 uploads (kestle/uploads.mjs); edits of online albums
//                                  and tracks (kestle/edits.mjs)
//   /api/sync/players[/ID]         players (kestle/sync.mjs): POST exactly {name, model}; PATCH
//                                  record members only; …/items, …/items/remove, …/items/from-card;
//                                  POST …/plan with no body: a sync plan from the catalog; GET/POST
//                                  …/runs (a run record of exactly its 14 members); GET /api/sync/sets
//   GET  /rest/ping.view           a Subsonic-style ping
//   GET  /healthz                  "ok" as text
//
// Control endpoints (never logged, no credentials needed):
//   GET    /__control/log          every request so far: {method, path, query, headers: [[name,
//                                  value], …] as sent, body (UTF-8 text), bodyLength, start and
//                                  end (milliseconds since 1970, end once the answer is sent)}
//   POST   /__control/reset        empties the log and the faults
//   POST   /__control/users        adds or replaces an account {email, username, password, kestle?}
//   GET    /__control/tokens       the device tokens in force: [{token, email}]
//   POST   /__control/revoke       forgets every device token (the service no longer knows them)
//   POST   /__control/catalog      replaces the online library: {albums: [{id, name, artist, year,
//                                  hasArt, genre?, tracks: [{id, title, …, file?}]}]} (a track
//                                  with `file`, a real audio file, is synced with those bytes)
//   POST   /__control/tracks       adds a track whose bytes are a real audio file {id, suffix, file}
//   POST   /__control/faults       adds a rule {method?, path? | prefix?, actions: [A, …]}; each
//                                  request that matches takes the rule's next action A, and the
//                                  rule ends when its actions are used up. A is one of
//                                  {status, body? | bodyLength?, headers?, delayMs?}  answer this
//                                  instead (bodyLength: that many bytes "x"),
//                                  {asStatus, delayMs?}  answer normally but with this status,
//                                  {delayMs}  answer normally, later,
//                                  {drop: true}  close the connection without an answer (a
//                                  client may send the request again on a fresh connection),
//                                  {truncate: true}  promise 100 bytes, send 10, close,
//                                  {trickle: bytesPerSecond}  answer normally, the body slowly,
//                                  {stallAfter: bytes}  answer normally, but send only the body's
//                                  first bytes and then nothing more while the client stays,
//                                  {hold: name}  answer normally once /__control/release names it
//                                  (at once when it was named before: faults and reset forget it).
//   DELETE /__control/faults       removes every rule
//   POST   /__control/release      {name}: lets the requests held under that name be answered
//   POST   /__control/better-copies  the better-copy offers (kestle/better_copies.mjs)
//   POST   /__control/spellings, GET /__control/catalog  (kestle/clean_up.mjs)
import './kestle/accounts.mjs';
import './kestle/account_settings.mjs';
import './kestle/devices.mjs';
import './kestle/scrobbling.mjs';
import './kestle/household.mjs';
import './kestle/export.mjs';
import './kestle/backup.mjs';
import './kestle/admin.mjs';
import './kestle/library.mjs';
import './kestle/media.mjs';
import './kestle/downloads.mjs';
import './kestle/history_playlists.mjs';
import './kestle/tracks.mjs';
import './kestle/artists.mjs';
import './kestle/health.mjs';
import './kestle/held_files.mjs';
import './kestle/library_link.mjs';
import './kestle/uploads.mjs';
import './kestle/edits.mjs';
import './kestle/better_copies.mjs';
import './kestle/clean_up.mjs';
import './kestle/convert.mjs';
import './kestle/player.mjs';
import './kestle/metadata.mjs';
import './kestle/discover.mjs';
import './kestle/listening.mjs';
import './kestle/browse.mjs';
import './kestle/sync.mjs';
import { startService } from './kestle/service.mjs';

startService();
