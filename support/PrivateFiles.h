#pragma once
// Files of the user's own in folders no one else can touch: the state folder (log, stamp, lock)
// and the reader's cookie file. A folder another user made or can write to is never used, a link
// where a file should be is never followed.

#include <QString>

namespace PrivateFiles {

// A folder (not a link) of the user's own, closed to everyone else.
bool IsPrivateFolder(const QString &path);

// `path` made (0700) or, when it is the user's own, closed to others; `path` when that holds,
// else empty.
QString OwnFolder(const QString &path);

// The state folder to use instead of one that is not the user's own: a folder of ours in the
// user's runtime folder, or empty when there is none.
QString FallbackFolder();

// A file descriptor for `path` (flags as open(2) takes them; O_CREAT makes it 0600), opened
// without following a link and only when it is a regular file of the user's own; -1 otherwise.
// With `ownerOnly` the file must be closed to others as well.
int OpenOwnFile(const QString &path, int flags, bool ownerOnly = false);

}  // namespace PrivateFiles
