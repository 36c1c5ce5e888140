/*
 * Lists, finds, opens and ejects drives, with environment variables able to put one disc image in
 * place of the real hardware. The image drive is recognised by an id that starts with "image:",
 * and opening or ejecting it reads the description again from SONVELLA_DISC_IMAGE, so the variable
 * has to stay set between listing a drive and using it.
 */
#include "apps/ripper/commands/drive_list.h"

#include <cstdio>
#include <cstdlib>

#include "apps/ripper/core/drive/image.h"
#include "apps/ripper/core/drive/sgio.h"
#include "common/text.h"

namespace sonvella::ripper {
namespace {

// An empty function means the process's own environment. The result is null for an unset variable,
// so callers test it before use.
const char* lookup(const Environment& environment, const char* name) {
  return environment ? environment(name) : std::getenv(name);
}

}  // namespace

std::vector<Drive> list_drives_blocking(const Environment& environment) {
  if (lookup(environment, "SONVELLA_NO_DRIVES")) return {};
  return list_all_drives(environment);
}

std::vector<Drive> list_all_drives(const Environment& environment) {
  // An empty value counts as unset here and leads on to the optical drives, whereas
  // SONVELLA_NO_DRIVES counts even when it is empty.
  if (const char* image = lookup(environment, "SONVELLA_DISC_IMAGE"); image && *image) {
    auto description = load_disc_description(image, false);
    if (!description) {
      std::fprintf(stderr, "%s\n", printable_text(description.error()).c_str());
      return {};
    }
    return {description->drive};
  }
  return list_cd_drives();
}

std::optional<Drive> find_listed_drive(const std::string& id, const Environment& environment) {
  for (auto& drive : list_drives_blocking(environment))
    if (drive.id == id) return drive;
  return std::nullopt;
}

std::expected<std::unique_ptr<CdDrive>, std::string> open_listed_drive(const Drive& drive,
                                                                       const Environment& environment) {
  if (drive.id.starts_with("image:")) {
    const char* image = lookup(environment, "SONVELLA_DISC_IMAGE");
    // The variable may have gone since the drive was listed; an empty text then takes the place of
    // the null pointer.
    auto description = load_disc_description(image ? image : "");
    if (!description) return std::unexpected(description.error());
    return std::unique_ptr<CdDrive>(open_image_drive(*description));
  }
  auto opened = open_drive(drive);
  if (!opened) return std::unexpected(opened.error().text());
  return std::move(*opened);
}

std::expected<void, std::string> eject_blocking(const std::string& id, const Environment& environment) {
  std::optional<Drive> found;
  for (auto& drive : list_all_drives(environment))
    if (drive.id == id) {
      // Moving out of the list is fine because the loop ends here and the list is a temporary of
      // this call.
      found = std::move(drive);
      break;
    }
  if (!found) return std::unexpected(std::string("The drive is gone"));
  if (found->id.starts_with("image:")) {
    const char* image = lookup(environment, "SONVELLA_DISC_IMAGE");
    auto description = load_disc_description(image ? image : "", false);
    if (!description) return std::unexpected(description.error());
    if (auto ejected = eject_image_drive(*description); !ejected) return std::unexpected(ejected.error().text());
    return {};
  }
  if (auto ejected = eject_drive(found->id); !ejected) return std::unexpected(ejected.error().text());
  return {};
}

}  // namespace sonvella::ripper
