// The fault words (ServerOptions::faults): a layer over a service's
// shortening that misbehaves on request, for tests and benchmarks. Only a
// server started with faults mounts it; without it a fault word is only
// more text of an ordinary link.
#pragma once

#include "server/routes.h"

namespace quenmark::server {

// `shortening` obeying the fault word of its request's link (the word
// "quenmark-fault=" and the name after it, up to "&" or "#"); a link
// without one, or with a name it does not know, is shortened as ever.
// Waits end when `stop` stops; the never-ending faults end after
// `fault_ms` milliseconds.
[[nodiscard]] Handler obey_faults(Shortening shortening, StopSignal& stop, int fault_ms);

// Where the redirect fault leads: GET /loop, a redirect to itself. Mounted
// before a service's short codes, which would take "loop" for a code.
[[nodiscard]] Route fault_loop_route();

} // namespace quenmark::server
