// The wrapper program: a manager starts it in place of an engine. It answers
// the handshake, starts the engine build of the announced rule with the
// handshake lines on its command line, and relays every further line until
// END; the engine's lines reach the manager through the engine-output thread.
#pragma once

#include <chrono>

namespace varnix {

// Exit code when the engine cannot be started or ends before END.
inline constexpr int WRAPPER_FAILURE_EXIT_CODE = 1;
// How long an engine that got END among its start-up lines may take to
// start and answer before the wrapper ends it.
inline constexpr std::chrono::milliseconds ENGINE_START_WAIT{10000};

int wrapper_main(int argc, char** argv);

}  // namespace varnix
