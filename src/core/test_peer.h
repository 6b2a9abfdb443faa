#pragma once

namespace tovra {

// Tests, benchmarks and the screenshot tool reach private steps and set the
// state objects' data directly through this one peer
// (tests/common/test_peer.h), instead of public setters that the client
// would never call.
struct TestPeer;

} // namespace tovra
