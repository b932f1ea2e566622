#pragma once
// What the file system says about a device path: whether it is a character
// device, who owns it, and why it can't be opened.
#include <QString>

namespace tarvel {

// True when `path` (after following links) is a character device. Otherwise
// `whyNot`, when given, gets a sentence for the user.
bool isCharacterDevice(const QString& path, QString* whyNot = nullptr);

// The name of the group that owns the file `path` (its number when the group
// has no name), or an empty string when the file can't be examined.
QString deviceGroupName(const QString& path);

// Who may open a device file of permission bits `mode` owned by `owner` and
// `group`, for a user who was refused: the group, when it may read and write
// (join it); otherwise only the owner.
QString permissionAdvice(unsigned mode, const QString& owner, const QString& group);

// Why the current user can't open `path` for reading and writing, in the
// system's words ("No such file or directory", "Permission denied"), or an
// empty string when nothing in the file system stands in the way. Permission
// denied adds permissionAdvice() for the device file.
QString accessProblem(const QString& path);

// The reason shown when opening `path` failed: accessProblem() when there is
// one; else, when the device was refused as busy or locked, that it is in use
// by another program; else `systemReason`.
QString openFailureReason(const QString& path, bool busyOrLocked, const QString& systemReason);

} // namespace tarvel
