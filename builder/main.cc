// Entry point of the package builder.
#include "builder/builder_main.h"

int main(int argc, char** argv) { return BuilderMain(argc, argv); }
