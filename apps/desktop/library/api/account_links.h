// Reading an account's links from library.db, kept between requests until the database changes:
// every listing starts from them, and reading and indexing them costs more than most listings.
#pragma once
#include <memory>
#include <string>

#include "apps/desktop/library/api/api_shared.h"
#include "apps/desktop/library/database/sqlite.h"

namespace sonvella {

// The links of the account (its account key). The caller holds the library lock.
std::shared_ptr<const AccountLinks> account_links(sql::Database& db, const std::string& account);

}  // namespace sonvella
