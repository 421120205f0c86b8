// What the tests do differently on Linux and on Windows: starting the host
// program and reading its output, and opening the module library by hand.
#pragma once

#include <string>
#include <vector>

namespace quillfen::testing {

// Runs quillfen-host with `arguments`, each one argument of its command line,
// its standard error thrown away, or with `withErrors` mixed into the output.
// Answers its standard output; `status` gets its exit status (-1 when it did
// not exit normally).
std::string runHostProgram(const std::vector<std::string>& arguments, int* status, bool withErrors = false);

// dlopen and dlsym, or LoadLibrary and GetProcAddress.
void* openLibrary(const std::string& path, std::string* error);
void* librarySymbol(void* library, const char* name);
void closeLibrary(void* library);

}  // namespace quillfen::testing
