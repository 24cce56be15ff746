// The show: start-up, the main loop and shut-down.
#pragma once

int demo_main(int argc, char** argv);
