// ModuleSummary: names compared as the installer compares them, without
// regard to ASCII case.
#include "tools/module_summary.h"

#include <strings.h>

std::string ModuleSummary(const std::string& oldName, const std::string& newName,
                          bool identical) {
  std::string line;
  if (strcasecmp(oldName.c_str(), newName.c_str()) == 0) {
    // The backup takes the name up to its first dot, and ".OLD".
    std::string base = oldName.substr(0, oldName.find('.'));
    line = "  the package patches " + oldName + " in place and keeps the old one as " +
           base + ".OLD";
  } else {
    line = "  the package builds " + newName + " from " + oldName + " and keeps " +
           oldName;
  }
  if (identical)
    line += "\n  OLD and NEW are identical: the module is valid, and a package reports "
            "the file as already patched";
  return line;
}
