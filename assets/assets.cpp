#include "assets/assets.h"

// The bytes themselves come from the generated embed objects; this file gives the library
// a source of its own and checks nothing at run time.
