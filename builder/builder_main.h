// The package builder: collects modules named or matched on the command
// line and writes them, behind the installer image, into one package.
#pragma once

// Runs the builder. Leading options: --target=NAME picks the installer
// image, --help lists the targets. Returns the exit code: 0 written or help
// shown, 1 the package cannot be created or written, 100 usage shown, an
// unknown target, or no module accepted.
int BuilderMain(int argc, char** argv);
