// Where the program lies. Any thread.
#pragma once

#include <string>

namespace cv {

// The folder of the running executable (/proc/self/exe), without a trailing
// "/"; "." when it cannot be read.
std::string ProgramFolder();

}  // namespace cv
