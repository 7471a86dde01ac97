// The installer's driver: banner, options, module directory, and the listing
// or installation of every module.
#pragma once

// Runs the installer on the package that is the running program. Returns
// the exit code.
int InstallerMain(int argc, char** argv);
