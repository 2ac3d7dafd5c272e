#pragma once

#include <filesystem>
#include <string>

namespace plovex {

// The core's paths are UTF-8 text. std::filesystem::path made from a narrow
// string reads it in the system's code page on Windows, so every path the
// core hands to std::filesystem goes through these two.
std::filesystem::path PathFromUtf8(const std::string& path);
// With "/" between the parts on every system, as the core joins paths.
std::string PathToUtf8(const std::filesystem::path& path);

} // namespace plovex
