// Dragging a received file out of the program onto another application: a drag from the
// active window offering the file as a text/uri-list, with the preview under the pointer.
#pragma once

#include <string>

namespace velmaren {

// GUI thread. Every failure (no active window, nothing to drag) ends it silently; a preview
// that cannot be made only changes the picture.
void native_drag_files(const std::string& icon, const std::string& path);

}  // namespace velmaren
