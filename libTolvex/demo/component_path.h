// Where the demo finds the component when no --component is given.
#pragma once

#include <string>
#include <vector>

namespace demo {

// The directory that holds the running program, or "." when it cannot be told.
std::string programDirectory();

// The first of `relatives` (each taken relative to `directory`) that names a
// readable file, as a normalised path. When none does, the first of them, so
// that the error message names the place where the component belongs.
std::string firstReadable(const std::string& directory, const std::vector<std::string>& relatives);

} // namespace demo
