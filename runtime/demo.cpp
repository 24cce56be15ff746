#include "runtime/demo.h"

int demo_main(int, char**) { return 0; }
