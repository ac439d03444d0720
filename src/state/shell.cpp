/*
 * Checks event names against an ASCII character class. It also gives the optional window and
 * clipboard operations of Shell their bodies for a host without a window system.
 */
#include "state/shell.h"

namespace velmaren {

bool is_valid_event_name(std::string_view name) {
  if (name.empty()) return false;
  // For example, "pair-response-7" passes, while "a b" fails at the space, as does any byte
  // outside ASCII.
  for (char c : name) {
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    const bool digit = c >= '0' && c <= '9';
    if (!letter && !digit && c != '-' && c != '/' && c != ':' && c != '_') return false;
  }
  return true;
}

namespace {
// The one error converts into each Result and Status returned below, so every failing body reports
// the same text.
Err no_window_system() { return Err("no window system"); }
}  // namespace

Result<bool> Shell::open_window(const NewWindow&) { return no_window_system(); }
Status Shell::unminimize_window(std::string_view) { return no_window_system(); }
Result<bool> Shell::is_window_visible(std::string_view) { return no_window_system(); }
Result<WindowGeometry> Shell::window_geometry(std::string_view) { return no_window_system(); }
// The work-area queries answer nothing rather than an error, the same answer a window system gives
// when it names no display.
std::optional<DisplayArea> Shell::primary_work_area() { return std::nullopt; }
std::optional<DisplayArea> Shell::window_work_area(std::string_view) { return std::nullopt; }
Status Shell::move_window(std::string_view, double, double, bool) { return no_window_system(); }
Status Shell::set_window_inner_size(std::string_view, std::uint32_t, std::uint32_t) { return no_window_system(); }
Result<std::string> Shell::clipboard_text() { return no_window_system(); }
Status Shell::set_clipboard_text(std::string_view) { return no_window_system(); }
Result<std::vector<std::string>> Shell::clipboard_file_paths() { return no_window_system(); }
Status Shell::set_clipboard_files(const std::vector<std::string>&) { return no_window_system(); }
Result<std::optional<RgbaImage>> Shell::clipboard_image() { return no_window_system(); }
Status Shell::set_clipboard_image(const RgbaImage&) { return no_window_system(); }
Result<RgbaImage> Shell::decode_image(std::string_view) { return no_window_system(); }
Result<std::optional<std::string>> Shell::save_file_dialog(std::string_view) { return no_window_system(); }

}  // namespace velmaren
