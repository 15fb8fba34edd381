#pragma once

#include <QString>

#include <functional>

// Copies the content of one open folder into another, empty one, for a kept run that moves to
// another file system (RunFolders::copyFolder says what it keeps and how).
namespace FolderCopy {

bool copyContents(int fromFd, int toFd, const std::function<bool()>& stop, QString& error);

} // namespace FolderCopy
