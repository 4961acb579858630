// `vigil-hub [--db FILE] account ...`: the administration of the hub's accounts. It works on
// the same SQLite file as a running hub, which sees each change at its next request.
#pragma once

#include <string>
#include <vector>

namespace vigil::hub {

// `args` are the words after "account". Returns the process exit status; messages go to
// standard output (results) and standard error (failures).
int RunAccountCommand(const std::string& storeFile, const std::vector<std::string>& args);

}  // namespace vigil::hub
