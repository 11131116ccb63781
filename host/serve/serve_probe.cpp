// The server on its own, for its tests until a program links it:
// serve_probe DIR [--port P] [--bind ADDR] [--viewer DIR].
#include "http_server.hpp"

int main(int argc, char** argv) { return vorda::serve::serve_main(argc - 1, argv + 1, argv[0]); }
