/*
 * Asks the kernel over netlink for a dump of the listening Unix sockets and scans the replies for
 * one abstract name. The scan ends with the maker's id at a match, with an empty optional at the
 * end of the dump, or with an error code. Callers must keep the last two apart: "nobody listens"
 * is an answer, an error is not.
 */
#include "platform/socket_owner.h"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sock_diag.h>
#include <linux/unix_diag.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "platform/unique_fd.h"

namespace sonvella::platform {

std::expected<std::optional<uid_t>, int> abstract_listener_owner(std::string_view name) {
  const UniqueFd diag(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
  if (!diag) return std::unexpected(errno);
  // Every listening Unix socket, with its name and its maker's id.
  struct {
    nlmsghdr header;
    unix_diag_req request;
  } query{};
  query.header.nlmsg_len = sizeof query;
  query.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  query.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  query.request.sdiag_family = AF_UNIX;
  // The filter is a mask with one bit per state number: TCP_LISTEN is 10, so this is 1024.
  query.request.udiag_states = 1u << TCP_LISTEN;
  query.request.udiag_show = UDIAG_SHOW_NAME | UDIAG_SHOW_UID;
  if (::send(diag.get(), &query, sizeof query, 0) != static_cast<ssize_t>(sizeof query)) return std::unexpected(errno);

  alignas(nlmsghdr) char buffer[32768];
  for (;;) {
    const ssize_t got = ::recv(diag.get(), buffer, sizeof buffer, 0);
    if (got < 0 && errno == EINTR) continue;
    // An empty read sets no errno, so it gets a code of its own.
    if (got <= 0) return std::unexpected(got < 0 ? errno : EPROTO);
    int left = static_cast<int>(got);
    for (auto* message = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(message, left);
         message = NLMSG_NEXT(message, left)) {
      if (message->nlmsg_type == NLMSG_DONE) return std::optional<uid_t>();
      if (message->nlmsg_type == NLMSG_ERROR) return std::unexpected(EPROTO);
      auto* socket = static_cast<unix_diag_msg*>(NLMSG_DATA(message));
      int attributes_left = static_cast<int>(message->nlmsg_len - NLMSG_LENGTH(sizeof *socket));
      bool named = false;
      std::optional<uid_t> maker;
      for (auto* attribute = reinterpret_cast<rtattr*>(socket + 1); RTA_OK(attribute, attributes_left);
           attribute = RTA_NEXT(attribute, attributes_left)) {
        const std::string_view payload(static_cast<const char*>(RTA_DATA(attribute)), RTA_PAYLOAD(attribute));
        if (attribute->rta_type == UNIX_DIAG_NAME) {
          // An abstract name arrives with its leading zero byte: "abc" matches a payload of four
          // bytes. The zero also keeps out sockets bound to a file path.
          named = payload.size() == name.size() + 1 && payload.front() == '\0' && payload.substr(1) == name;
        } else if (attribute->rta_type == UNIX_DIAG_UID && payload.size() >= sizeof(std::uint32_t)) {
          std::uint32_t uid = 0;
          std::memcpy(&uid, payload.data(), sizeof uid);
          maker = uid;
        }
      }
      // Decided only after the attribute loop, so the name and the id may come in either order.
      if (named) {
        if (!maker) return std::unexpected(ENOTSUP);  // a system too old to say
        return maker;
      }
    }
  }
}

}  // namespace sonvella::platform
