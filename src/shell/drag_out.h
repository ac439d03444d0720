// Dragging a received file out of the program onto another application: a drag from the
// active window offering the file as a text/uri-list, with the preview under the pointer.
#pragma once

#include <string>

#include "desktop/drag_preview.h"

namespace velmaren {

// The drag image for the file, decoded with Qt's image readers; an image file's preview goes to
// `preview_file`.
DragImagePlan plan_native_drag_image(const std::string& icon, const std::string& path,
                                     const std::string& preview_file);

// GUI thread. Every failure (no active window, nothing to drag) ends it silently; a preview
// that cannot be made only changes the picture.
void native_drag_files(const std::string& icon, const std::string& path);

}  // namespace velmaren
