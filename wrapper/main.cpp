// The wrapper program; see wrapper_main.h.
#include "wrapper/wrapper_main.h"

int main(int argc, char** argv) { return varnix::wrapper_main(argc, argv); }
