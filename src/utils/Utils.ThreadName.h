#pragma once
// The names of the program's threads as the system shows them (top -H, a debugger, the crash report):
// each thread the program starts names itself for its job first ("download 3", "analyse 1", "logwriter").
#include <string>

// Names the calling thread; the system keeps the first 15 bytes.
void SetThreadName(const std::string& name);
