// What a run makes for its own use and a killed run leaves behind (a
// temporary folder, a partial output, an extracted bundle) is held under a
// lock for as long as the run uses it (flock; on Windows LockFileEx on a
// file, and on a folder its handle opened without sharing deletion). The kernel lets go of the lock when
// the process ends, however it ends (SIGKILL too), and a later process that
// gets the same process id does not inherit it: an entry that no one holds is
// a leftover of a run that is gone, and the next run removes it.
//
// Thread: any. The handles stay the caller's.
#pragma once

#include <string>
#include <system_error>

#include "foundation/file_handle.hpp"

namespace foundation {

enum class LeftoverKind { File, Folder };

// Holds the lock on the open file or folder `fd` for the run (`shared`: one
// of several users; otherwise the run's alone), waiting for it only when
// `wait`. Fails with resource_unavailable_try_again when another holds it, and
// with no_such_file_or_directory when the entry was removed before the lock
// was had (a sweep took it for a leftover between its making and the lock):
// make another then.
std::error_code hold_for_run(FileHandle fd, bool shared = false, bool wait = false);

// Removes the entry `name` of the open folder `folder` when it is a leftover:
// of `kind` (a link is never one, nor followed), this user's, and its lock
// held by no one; a folder goes with everything in it, through handles.
// True when it was removed.
bool remove_leftover_at(FileHandle folder, const std::string& name, LeftoverKind kind);

}  // namespace foundation
