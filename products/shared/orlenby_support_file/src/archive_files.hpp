// The files the support archive writes and reads, as each system keeps them
// (archive_files_posix.cpp, archive_files_windows.cpp): everything in the
// archive's folder goes through the folder's open handle, so a path swapped
// for a link meanwhile leads nowhere else. Names are UTF-8. Any thread; the
// caller owns the handles.
#pragma once

#include <minizip/ioapi.h>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <system_error>

#include "foundation/unique_fd.hpp"

namespace orlenby_support_file::os {

// A new file `name` in the open folder `folder`, for this user alone (0600;
// on Windows an access list that grants this user alone), opened to be
// written (and renamed); EEXIST when the name is taken (a link too).
std::expected<foundation::UniqueFd, std::error_code> create_new_file_at(foundation::FileHandle folder,
                                                                        const std::string& name);

// Removes the file (never a folder) `name` of the open folder `folder`; a link
// goes as itself.
std::error_code remove_file_at(foundation::FileHandle folder, const std::string& name);

// Renames the open file `file`, named `from` in the open folder `folder`, to
// `to` in the same folder, replacing the file of that name.
std::error_code rename_at(foundation::FileHandle folder, foundation::FileHandle file, const std::string& from,
                          const std::string& to);

// Makes the file's bytes durable.
std::error_code sync_file(foundation::FileHandle file);

// Makes the folder's names durable (a rename in it); where the system keeps
// them so already (Windows), nothing.
std::error_code sync_folder(foundation::FileHandle folder);

struct SourceFile {
  foundation::UniqueFd file;
  std::uint64_t size = 0;
  // The entry's file type and permission bits, as a Unix mode.
  std::uint32_t mode = 0;
};

// Opens the regular file at `path` to be read: a link in its place is not
// followed, and opening does not wait on a FIFO; anything but a regular file
// fails with RegularFileError::NotRegular.
std::expected<SourceFile, std::error_code> open_source_file(const std::filesystem::path& path);

// Reads up to `size` bytes at `offset`; 0 at the file's end.
std::expected<std::size_t, std::error_code> read_at(foundation::FileHandle file, char* data, std::size_t size,
                                                    std::uint64_t offset);

// minizip's file functions over a copy of an open file's handle: the "file
// name" given to zipOpen2_64 is a pointer to the handle. A failed write,
// seek or close leaves the system's error in the error code `error` points to,
// so a full disk is reported as such.
zlib_filefunc64_def file_functions(std::error_code* error);

}  // namespace orlenby_support_file::os
