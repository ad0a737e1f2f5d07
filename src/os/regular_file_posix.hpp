// Opening a path as a regular file and nothing else, for the files the launcher keeps in folders
// other accounts may write: they could leave a link there (the launcher would write through it,
// anywhere they like), a hard link to a file of theirs, or a FIFO (the launcher would wait in
// open forever).
#pragma once

#include <sys/types.h>

#include <system_error>

#include "os/held_folder.hpp"

namespace carrowind {

enum class AtPath {
  // A link is followed; a FIFO, device or socket fails.
  follow_links,
  // Only a regular file is opened: a link (not followed), FIFO, device or socket fails, and so
  // does a file with other hard links when it is opened for writing.
  regular_only,
  // For writing from the start: a regular file with no other names is opened and emptied; whatever
  // else stands there but a folder is removed (a link itself, never what it leads to) and a new
  // file is created in its place.
  emptied,
};

// openat(2) in the spot's folder (open(2) for a path) with `flags` (O_TRUNC left to `at_path`),
// never waiting on a FIFO, giving a descriptor of a regular file, or -1 with errno set (EISDIR for
// a folder, ELOOP for a link that is not followed, EINVAL for a FIFO, device or socket, EMLINK
// for a file with other names).
int open_regular(const FileSpot& spot, int flags, mode_t mode, AtPath at_path);

enum class Flush { data, names };

// Makes what the descriptor's file holds reach the disk: a file's bytes, or a folder's names; the
// system's error, or none where the file system cannot flush (some network and FUSE ones).
std::error_code flush_descriptor(int descriptor, Flush what);

// The descriptor the spot's name is looked up in: its folder's, or AT_FDCWD for a path.
int folder_of(const FileSpot& spot);

}  // namespace carrowind
