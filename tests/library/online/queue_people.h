// The two accounts and the two local albums that the upload queue's tests share.
#pragma once
#include <string>

#include "apps/desktop/service/account.h"
#include "tests/library/api/library_rows.h"

namespace sonvella::test {

inline const Session alice{"https://kestle.example", "token-a", "a@example.com", "alice", true};
inline const Session bob{"https://kestle.example", "token-b", "b@example.com", "bob", true};
inline const std::string album_a = local_id("loca", 1);
inline const std::string album_b = local_id("loca", 2);

}  // namespace sonvella::test
