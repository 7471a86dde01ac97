// The package builder: collects modules named or matched on the command
// line and writes them, behind the installer image, into one package.
#pragma once

// Runs the builder. Options stand anywhere before "--": --target=NAME picks
// the installer image, --help shows the usage, options and exit codes.
// Returns the exit code: 0 written (or help shown); 1 not written: the
// package cannot be created or written, or its name is refused (not a
// regular file, or one of the inputs); 2 written, but inputs were left out;
// 100 usage shown, an unknown option or target, or no module accepted; the
// platform's stop code when the user stopped it.
int BuilderMain(int argc, char** argv);
