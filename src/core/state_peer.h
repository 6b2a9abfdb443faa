#pragma once

namespace tovra {

// Tests, benchmarks and the screenshot tool set the state objects' data
// directly through this one peer (tests/common/state_peer.h), instead of
// public setters that the client would never call.
struct StatePeer;

} // namespace tovra
