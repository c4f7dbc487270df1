#pragma once
// A loopback port for a server that a test starts.

namespace krvtest {

// A TCP port on 127.0.0.1 that nothing listens on at the moment of the call; 0 when none can
// be had.
int FreeLoopbackPort();

}  // namespace krvtest
