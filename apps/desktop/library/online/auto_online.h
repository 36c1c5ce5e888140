// The online step at the end of every scan pass: look every unlinked track up again, queue the new
// tracks of the account's automatic folders, and wake the online worker.
#pragma once

namespace sonvella {

class App;
struct Library;

// Scan thread; takes the library lock itself (the caller must not hold it).
void online_after_scan_pass(App& app, Library& library);

}  // namespace sonvella
