/*
 * Builds fixed dark and light palettes and puts the chosen one, or the application's palette for
 * any other scheme, on a page window. The page's background is set from that same palette's window
 * colour, so the two agree until the document paints. palette_is_dark reads a palette back by the
 * lightness of that window colour.
 */
#include "shell/window_theme.h"

#include <QApplication>
#include <QWebEnginePage>
#include <QWebEngineView>

namespace velmaren {
namespace {

// Text, button and tooltip roles all get colours here, so this function leaves no role a widget is
// likely to draw with unset.
QPalette dark_palette() {
  QPalette palette;
  const QColor window(0x20, 0x22, 0x26);
  const QColor base(0x18, 0x1a, 0x1d);
  const QColor text(0xe8, 0xea, 0xed);
  palette.setColor(QPalette::Window, window);
  palette.setColor(QPalette::WindowText, text);
  palette.setColor(QPalette::Base, base);
  palette.setColor(QPalette::AlternateBase, window);
  palette.setColor(QPalette::Text, text);
  palette.setColor(QPalette::Button, window);
  palette.setColor(QPalette::ButtonText, text);
  palette.setColor(QPalette::ToolTipBase, base);
  palette.setColor(QPalette::ToolTipText, text);
  palette.setColor(QPalette::Highlight, QColor(0x3d, 0x7e, 0xff));
  palette.setColor(QPalette::HighlightedText, Qt::white);
  return palette;
}

// Sets fewer roles than the dark palette: AlternateBase, the tooltip roles and the highlight roles
// get no colour here.
QPalette light_palette() {
  QPalette palette;
  palette.setColor(QPalette::Window, QColor(0xf5, 0xf6, 0xf8));
  palette.setColor(QPalette::WindowText, Qt::black);
  palette.setColor(QPalette::Base, Qt::white);
  palette.setColor(QPalette::Text, Qt::black);
  palette.setColor(QPalette::Button, QColor(0xf5, 0xf6, 0xf8));
  palette.setColor(QPalette::ButtonText, Qt::black);
  return palette;
}

}  // namespace

// QColor::lightness runs from 0 to 255, so a window colour of lightness 127 counts as dark and one
// of 128 counts as light.
bool palette_is_dark(const QPalette& palette) { return palette.color(QPalette::Window).lightness() < 128; }

void apply_window_theme(QWebEngineView& window, WindowTheme theme) {
  // Any scheme other than dark and light, such as system, takes the application's palette. That
  // restores what an earlier dark or light call replaced.
  const QPalette palette = theme == WindowTheme::dark    ? dark_palette()
                           : theme == WindowTheme::light ? light_palette()
                                                         : QApplication::palette();
  window.setPalette(palette);
  // The page's own background shows until its document paints and behind transparent parts.
  if (QWebEnginePage* page = window.page()) page->setBackgroundColor(palette.color(QPalette::Window));
}

}  // namespace velmaren
