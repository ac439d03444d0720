// The one web profile of every window: persistent and named, so page storage and settings
// outlive a run, with the pages' scheme installed on it.
#pragma once

class QObject;
class QWebEngineProfile;

namespace velmaren {

// Registers the pages' scheme with the web engine; must run before the QApplication exists.
void register_app_scheme();

// The profile, made once; its parent keeps it for the life of the program.
QWebEngineProfile* make_web_profile(QObject* parent);

// Removes the pages' local storage of the profile from disk (the factory reset's restart): the
// engine may still hold it open, but the next program finds none and starts as a first run.
void remove_page_storage(const QWebEngineProfile& profile);

}  // namespace velmaren
