// The page's host name: "<label>.sonvella.localhost", where the label is drawn afresh at every
// start and kept nowhere. Every port of a host name shares its cookies, service workers and
// storage, and another user of the computer can serve any port of it while the program is away;
// an origin no later run uses again leaves whatever answers a tab or bookmark of an earlier run
// with that dead run's cookie only, in an origin that reaches nothing.
#pragma once
#include <string>

namespace sonvella {

// A fresh page host name: a random label of 128 bits from the system's random source.
std::string fresh_page_host_name();

}  // namespace sonvella
