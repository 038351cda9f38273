// The program's entry point: all of the start-up lives in launcher.cpp.

#include "orvan/app/launcher.h"

int main(int argc, char** argv) { return orvan::app::run(argc, argv); }
