// Putting one local album's waiting queue rows online (the online worker's one album per cycle):
// checking and hashing each file, one link request for exact and near copies, sending the rest with
// the resumable transfer, the folder cover, and filling in links' online album ids.
#pragma once
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "apps/desktop/library/online/lookup.h"
#include "apps/desktop/library/online/queue.h"

namespace sonvella {

class App;
struct Library;

// Handles every waiting row of the album; a LinkError when a request ended the cycle (401, no
// answer, a link request refused), the rows then staying 'waiting'. Worker thread; takes the
// library lock only around single steps, never during a request or a file read.
std::expected<void, LinkError> upload_outbox(App& app, Library& library, const Session& session,
                                             const std::string& base, std::string_view album_id);

// The music folder's own name, then the file's path below it (or the whole path when it lies
// elsewhere), joined with "/": "/srv/Music/A/B/01.flac" in "/srv/Music" gives "Music/A/B/01.flac".
std::string upload_relative_path(std::string_view path, std::string_view folder);

// The folder cover of the first sent item, when no sent file embeds a picture (its tags are read
// again for that, only when there is a cover to send). Reports nothing.
void send_folder_cover(const std::vector<WaitingUpload>& send_list, const Session& session, const std::string& base);

// Asks the online album of every link of the account that lacks one, and stores the answers.
// Fails only when the links can't be read ("Failed" with the database's text).
std::expected<void, LinkError> fill_link_album_ids(Library& library, const Session& session, const std::string& base);

}  // namespace sonvella
