/*
 * Reports a window index that fails the check through the environment's virtual output.
 */
#include "bridge/command_call.h"

namespace cv {

bool CommandCall::RangeCheck(int index) const {
  if (InWindowRange(index)) return true;
  environment_.WriteStandardOutput(ErrorLine(name_, index));
  return false;
}

}  // namespace cv
