/*
 * Passes the command line to demo_main, whose result becomes the exit status.
 */
#include "runtime/demo.h"

int main(int argc, char** argv) { return demo_main(argc, argv); }
