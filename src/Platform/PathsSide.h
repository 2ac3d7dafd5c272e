#pragma once
// What the program folder rule (Platform/Paths.cpp) asks of each system;
// Paths_posix.cpp and Paths_win.cpp answer.

#include "Platform/Paths.h"

#include <filesystem>
#include <string>

namespace plovex::paths_side {

std::string WithTrailingSlash(std::string dir);

// A first word without a folder part: the program was found through PATH.
bool IsBareName(const std::string& started);
// Where a start by the bare name works.
TProgramDirChoice BareStartChoice();
// Whether an absolute path names the program file the system started.
bool NamesProgramFile(const std::filesystem::path& absolute);
// The folder of that file, in the core's form with a trailing "/".
std::string FolderOf(const std::filesystem::path& absolute);
// Makes the bare start's folder and enters it; a problem or an empty text.
std::string EnterBareStartFolder(const std::string& dir);

} // namespace plovex::paths_side
