// What the put-online screens show: how the account's queue stands with what is being sent now
// (`OnlineStatus`), and what a selection holds (`OnlineSummary`). Read-only; each answer is read
// under one hold of the library lock.
#pragma once
#include <cstdint>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "apps/desktop/library/database/sqlite.h"
#include "apps/desktop/library/online/selection.h"
#include "apps/desktop/service/session.h"

namespace sonvella {

struct Library;

// The account's rows in that state; 0 on any failure. The caller holds the library lock.
std::uint64_t count_outbox_state(sql::Database& conn, const Session& session, std::string_view state);

// {"waiting","confirm","full","failed","current","sent","total","error","attention"}; with no
// session the empty status (counters and the upload record not read). Takes the library lock,
// then the upload status mutex inside it.
nlohmann::ordered_json online_status_json(Library& library, const std::optional<Session>& session);

// {"songs","albums","online","queued","unavailable","toSend","toSendBytes"}. Takes the library lock.
nlohmann::ordered_json online_summary_json(Library& library, const Session& session, const Selection& selection);

}  // namespace sonvella
