// The wrapper program: a manager starts it in place of an engine. It answers
// the handshake (see handshake.h), starts the engine build of the announced rule with the
// handshake lines on its command line, and relays every further line until
// END; the engine's lines reach the manager through the engine-output thread.
#pragma once

namespace varnix {

// Exit code when the engine cannot be started or ends before END.
inline constexpr int WRAPPER_FAILURE_EXIT_CODE = 1;

int wrapper_main(int argc, char** argv);

}  // namespace varnix
