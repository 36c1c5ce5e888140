#include "apps/desktop/service/origin/page_host.h"

#include "apps/desktop/service/local_reply.h"
#include "platform/random.h"

namespace sonvella {
namespace {

constexpr std::size_t label_bytes = 16;  // 128 bits: never guessed, and one DNS label of 32 characters

}  // namespace

std::string fresh_page_host_name() {
  return platform::random_hex(label_bytes) + "." + std::string(page_host_suffix);
}

}  // namespace sonvella
