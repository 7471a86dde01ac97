// The package builder: collects modules named or matched on the command
// line and writes them, behind the installer image, into one package.
#pragma once

// Runs the builder. Returns the exit code: 0 written, 1 the package cannot
// be created or written, 100 usage shown or no module accepted.
int BuilderMain(int argc, char** argv);
