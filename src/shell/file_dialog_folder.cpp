/*
 * All file dialogs share one function-static folder. remember_dialog_choice writes it, and
 * open_in_last_folder reads it, falling back to the home folder when it is empty or no longer a
 * directory.
 */
#include "shell/file_dialog_folder.h"

#include <QDir>
#include <QFileInfo>

namespace velmaren {

namespace {

QString& last_folder() {
  static QString folder;
  return folder;
}

}  // namespace

void open_in_last_folder(QFileDialog& dialog) {
  const QString& last = last_folder();
  dialog.setDirectory(!last.isEmpty() && QFileInfo(last).isDir() ? last : QDir::homePath());
}

void remember_dialog_choice(const QStringList& chosen, bool folders) {
  if (chosen.isEmpty()) return;
  const QFileInfo first(chosen.front());
  // For files, this is the folder holding the first choice ("/a/b/c.txt" gives "/a/b"); for
  // folders, it is the first chosen folder itself.
  last_folder() = folders ? first.absoluteFilePath() : first.absolutePath();
}

}  // namespace velmaren
