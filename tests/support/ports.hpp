// Loopback ports for the tests' own servers.
#pragma once

namespace carrowind::testing {

// A loopback port that was free a moment ago. Another program may take it first: a server started
// on it is started again when it finds it taken (see server_process.hpp).
int free_port();

// Waits, with a deadline, until something accepts connections on the port.
bool wait_for_port(int port, int timeout_ms);

}  // namespace carrowind::testing
