// Where quillfen-host finds its own files: the folder of the executable, and
// the module and the client library beside it or where the command line
// says.
#pragma once

#include <string>

#include "options.h"

namespace quillfen_host {

// The folder of this executable.
std::string executableDirectory();

// A path with a folder in it (on Windows, or a drive).
bool hasFolder(const std::string& path);

// A name without a folder is a file here, not a search of the library path.
std::string filePath(const std::string& path);

// The module the run loads (--module's, else the one beside this
// executable), and the client library (--client's, else the simulated one
// beside it).
std::string modulePath(const Options& options);
std::string clientPath(const Options& options);

}  // namespace quillfen_host
