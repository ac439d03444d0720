// The one web profile of every window: persistent and named, so page storage and settings
// outlive a run, with the pages' scheme installed on it.
#pragma once

#include <QString>

class QObject;
class QWebEngineProfile;

namespace velmaren {

// Registers the pages' scheme with the web engine; must run before the QApplication exists.
void register_app_scheme();

// Draws the pages' windows with Qt Quick's software renderer when the web engine runs without
// the GPU (started with --disable-gpu) or the desktop's OpenGL is a software one, and no scene
// graph was chosen in the environment; must run once the QApplication exists, before the first
// profile and window. The engine then hands its frames over as images, and the
// default renderer uploads each one and redraws the whole window through a software GL — tens
// of milliseconds of CPU for any change on a page, a status dot's pulse among them — where the
// software renderer paints only the area that changed.
void choose_page_renderer(int argc, char** argv);

// The profile, made once; its parent keeps it until the shell ends the pages.
QWebEngineProfile* make_web_profile(QObject* parent);

// Runs the event loop until the web engine has written the pages' local storage after
// QtShell::end_pages: it writes it some hundred milliseconds after the profile ends (the files
// under the storage folder stop changing), at most for two seconds.
void settle_page_storage(const QString& storage_root);

// Removes the pages' local storage under the profile's storage folder (the factory reset's
// restart, once the profile has ended): the next program finds none and starts as a first run.
void remove_page_storage(const QString& storage_root);

}  // namespace velmaren
