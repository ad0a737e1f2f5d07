// Loopback ports for the tests' own servers.
#pragma once

namespace carrowind::testing {

// A loopback port that was free a moment ago.
int free_port();

// Waits, with a deadline, until something accepts connections on the port.
bool wait_for_port(int port, int timeout_ms);

}  // namespace carrowind::testing
