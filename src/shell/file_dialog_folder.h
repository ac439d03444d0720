// The folder the program's file dialogs open in: the one last chosen in any of them, else the
// user's home folder (never the program's working folder).
//
// Threading: GUI thread only.
#pragma once

#include <QFileDialog>
#include <QStringList>

namespace velmaren {

// Points a new dialog at the folder to open in.
void open_in_last_folder(QFileDialog& dialog);

// Remembers the folder of what an accepted dialog chose (a chosen folder is itself remembered).
void remember_dialog_choice(const QStringList& chosen, bool folders);

}  // namespace velmaren
