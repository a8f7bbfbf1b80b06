#include "console/scrambler.h"

namespace Console {

tScrambleKey ScrambleKey;
bool bScrambleKeySet = false;

}  // namespace Console
