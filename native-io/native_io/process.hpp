// What a command-line program needs from its process in UTF-8: its
// arguments, environment and own folder, and standard streams that pass
// bytes through unchanged.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zoror::native_io {

// On Windows from the UTF-16 command line (argv is in the ANSI code page there).
std::vector<std::string> utf8_arguments(int argc, char** argv);
std::optional<std::string> environment_text(const char* name);
// The folder holding the running executable.
std::string executable_folder();
// Standard output and error as bytes (no line-end translation) and, on a
// Windows console, shown as UTF-8.
void prepare_standard_streams();

// The characters that end a folder name inside a path.
#ifdef _WIN32
inline constexpr std::string_view kPathSeparators = "/\\";
#else
inline constexpr std::string_view kPathSeparators = "/";
#endif

}  // namespace zoror::native_io
