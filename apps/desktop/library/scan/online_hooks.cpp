/*
 * Keeps one process-wide set of hooks, replaced whole and handed out by copy under a mutex.
 */
#include "apps/desktop/library/scan/online_hooks.h"

#include <mutex>

namespace sonvella {
namespace {

std::mutex hooks_mutex;
LibraryOnlineHooks online_hooks;

}  // namespace

void install_library_online_hooks(LibraryOnlineHooks hooks) {
  std::lock_guard lock(hooks_mutex);
  online_hooks = std::move(hooks);
}

LibraryOnlineHooks library_online_hooks() {
  std::lock_guard lock(hooks_mutex);
  return online_hooks;
}

void start_album_edit_push(App& app, const EditPush& push) {
  // The hook runs from the copy, after hooks_mutex is released, so it can itself call the
  // functions above without deadlock.
  if (const auto hooks = library_online_hooks(); hooks.start_album_edit_push) hooks.start_album_edit_push(app, push);
}

}  // namespace sonvella
