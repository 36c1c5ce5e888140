/*
 * Checks a JSON member's type before reading it, so odd records yield null, empty or false.
 */
#include "apps/desktop/library/merge/record_members.h"

namespace sonvella {

const std::string* text_member(const nlohmann::json& record, const char* name) {
  if (!record.is_object()) return nullptr;
  const auto found = record.find(name);
  // Points into the record itself, so it must not be used after the record is changed or
  // destroyed.
  return found != record.end() && found->is_string() ? &found->get_ref<const std::string&>() : nullptr;
}

std::string text_or_empty(const nlohmann::json& record, const char* name) {
  const auto* text = text_member(record, name);
  return text ? *text : std::string();
}

bool owned_by_someone_else(const nlohmann::json& record) {
  if (!record.is_object()) return false;
  const auto owner = record.find("owner");
  return owner != record.end() && !owner->is_null();
}

}  // namespace sonvella
