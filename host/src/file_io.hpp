// The host's file I/O is the shared native library's.
#pragma once

#include "native_io/files.hpp"

namespace zoror::host {

using native_io::check_file_names;
using native_io::create_folders;
using native_io::entry_exists;
using native_io::Existing;
using native_io::file_size_of;
using native_io::join_path;
using native_io::map_file;
using native_io::MappedFile;
using native_io::NamedBytes;
using native_io::os_error_text;
using native_io::read_whole_file;
using native_io::replace_file;
using native_io::to_path;
using native_io::to_utf8;
using native_io::write_files_into;

}  // namespace zoror::host
