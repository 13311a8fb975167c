// The program's command-line arguments.
#pragma once

#include <vector>

#include "UnicodeString.h"

// The number of arguments after the program's name.
int ParamCount();
// Argument i (1 = the first after the program's name; 0 = the program);
// the empty string past the last.
UnicodeString ParamStr(int i);

// Tests stand in a command line (program name first); an empty list goes
// back to the application's own arguments.
void SetParamsForTesting(const std::vector<UnicodeString>& params);
