// The program's start-up: single instance, the local origin, the window (or headless mode), the loop.
#pragma once

namespace sonvella {

// Runs the program on the calling (main) thread; answers the process's exit code.
int app_main();

}  // namespace sonvella
