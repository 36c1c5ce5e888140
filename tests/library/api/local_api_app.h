// An application over temporary folders whose router asks the local library API, as the program's
// wiring makes it.
#pragma once
#include "apps/desktop/library/local_api.h"
#include "apps/desktop/service/proxy/router.h"
#include "tests/service/fake_kestle.h"

namespace sonvella::test {

struct LocalApiApp : ServiceApp {
  LocalApiApp() { add_local_api(*app, local_api); }
};

}  // namespace sonvella::test
