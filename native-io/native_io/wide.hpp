// Windows only: UTF-8 <-> UTF-16 and the form of a path the system calls take.
#pragma once

#include <string>
#include <string_view>

namespace zoror::native_io {

std::wstring wide_of(std::string_view utf8);
std::string utf8_of(std::wstring_view wide);
// Absolute and prefixed with "\\?\" (or "\\?\UNC\") when it is longer than
// the plain form allows; otherwise as given.
std::wstring api_path(std::string_view utf8);

}  // namespace zoror::native_io
