// The windows that page commands build (secondary windows, the float widget) and the geometry
// queries and moves behind the window channels. Qt measures in logical pixels; the Shell speaks
// physical ones, so values are scaled by the window's (or screen's) device pixel ratio.
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWindow>

#include <algorithm>
#include <cmath>

#include "ipc/window_placement.h"
#include "shell/gui_wait.h"
#include "shell/qt_shell.h"
#include "shell/web_window.h"

namespace velmaren {

namespace {

Err missing(std::string_view label) { return Err("window not found: " + std::string(label)); }

// A window's initialization script runs at document start, where the document already has its
// root element. This engine's earliest point comes before that element exists, so the script
// waits for it: the parser inserts it before it runs any script of the page.
QString at_document_start(const std::string& source) {
  return QStringLiteral(
             "(function (run) {"
             "if (document.documentElement) { run(); return; }"
             "new MutationObserver(function (records, observer) {"
             "if (!document.documentElement) return; observer.disconnect(); run(); })"
             ".observe(document, { childList: true });"
             "})(function () {\n") +
         QString::fromStdString(source) + QStringLiteral("\n});");
}

void prepare_window(WebWindow& window, const NewWindow& spec) {
  if (!spec.init_script.empty()) {
    QWebEngineScript script;
    script.setName(QStringLiteral("velmaren-window-init"));
    script.setSourceCode(at_document_start(spec.init_script));
    script.setInjectionPoint(QWebEngineScript::DocumentCreation);
    script.setWorldId(QWebEngineScript::MainWorld);
    script.setRunsOnSubFrames(false);
    window.page()->scripts().insert(script);
  }
  if (!spec.resizable) window.setFixedSize(spec.width, spec.height);
  if (spec.floating) {
    window.setWindowFlags(Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                          Qt::NoDropShadowWindowHint);
    window.setAttribute(Qt::WA_TranslucentBackground);
    window.setAttribute(Qt::WA_ShowWithoutActivating);
    window.setFocusPolicy(Qt::NoFocus);
    window.page()->setBackgroundColor(Qt::transparent);
  }
  // The float widget keeps the place it was given (already on its work area); every other
  // window is placed by place_on_screen.
  if (spec.floating && spec.position) {
    window.move(static_cast<int>(std::lround(spec.position->first)), static_cast<int>(std::lround(spec.position->second)));
  }
}

// The title bar a window manager adds above a window, until the real frame is known.
constexpr int kAssumedTitleBar = 32;

ipc::WorkRect work_rect(const QRect& area) { return {area.x(), area.y(), area.width(), area.height()}; }

// A new window goes wholly on the work area of the screen the main window is on (else the
// primary one): sized to fit and centred unless placed. Once shown and framed, a window whose
// frame still runs past the area is moved back onto it.
void place_on_screen(WebWindow& window, const NewWindow& spec, const QScreen* screen) {
  if (screen == nullptr) return;
  const QRect area = screen->availableGeometry();
  const ipc::WindowPlace place = ipc::place_window_on(work_rect(area), spec.width, spec.height, spec.min_width,
                                                      spec.min_height, spec.position, kAssumedTitleBar);
  if (place.width != spec.width || place.height != spec.height) {
    if (spec.resizable) {
      window.resize(place.width, place.height);
    } else {
      window.setFixedSize(place.width, place.height);
    }
  }
  window.move(place.x, place.y);
  QTimer::singleShot(400, &window, [w = &window, area] {
    const QRect frame = w->frameGeometry();
    if (area.contains(frame)) return;
    const int top = std::max(0, w->geometry().y() - frame.y());
    const ipc::WindowPlace again = ipc::place_window_on(
        work_rect(area), w->width(), w->height(), w->minimumWidth(), w->minimumHeight(),
        std::make_pair(static_cast<double>(frame.x()), static_cast<double>(frame.y())), top);
    w->move(again.x, again.y);
  });
}

DisplayArea area_of(const QScreen& screen) {
  const QRect area = screen.availableGeometry();
  const double scale = screen.devicePixelRatio();
  return DisplayArea{static_cast<std::int32_t>(std::lround(area.x() * scale)),
                     static_cast<std::int32_t>(std::lround(area.y() * scale)),
                     static_cast<std::uint32_t>(std::lround(area.width() * scale)),
                     static_cast<std::uint32_t>(std::lround(area.height() * scale)), scale};
}

}  // namespace

Result<bool> QtShell::open_window(const NewWindow& spec) {
  if (!is_valid_event_name(spec.label)) return Err("invalid window label: " + spec.label);
  return wait_on_gui<bool>([this, spec]() -> Result<bool> {
    if (window(spec.label) != nullptr) return false;
    WindowConfig config;
    config.label = spec.label;
    config.page = spec.page;
    config.title = spec.title;
    config.width = spec.width;
    config.height = spec.height;
    config.min_width = spec.min_width;
    config.min_height = spec.min_height;
    config.visible = false;
    WebWindow* made = create_window(config, [&spec](WebWindow& w) { prepare_window(w, spec); });
    if (made == nullptr) return Err("the window could not be built: " + spec.label);
    if (!spec.floating) {
      const WebWindow* main = window("main");
      place_on_screen(*made, spec, main != nullptr && main->screen() != nullptr ? main->screen() : QGuiApplication::primaryScreen());
    }
    if (spec.visible) made->show();
    return true;
  });
}

Status QtShell::unminimize_window(std::string_view label) {
  return on_window(label, [](WebWindow& w) {
    if (w.isMinimized()) w.showNormal();
  });
}

Result<bool> QtShell::is_window_visible(std::string_view label) {
  return wait_on_gui<bool>([this, name = std::string(label)]() -> Result<bool> {
    WebWindow* found = window(name);
    if (found == nullptr) return missing(name);
    return found->isVisible();
  });
}

Result<WindowGeometry> QtShell::window_geometry(std::string_view label) {
  return wait_on_gui<WindowGeometry>([this, name = std::string(label)]() -> Result<WindowGeometry> {
    WebWindow* found = window(name);
    if (found == nullptr) return missing(name);
    const double scale = found->devicePixelRatioF();
    const QPoint outer = found->frameGeometry().topLeft();
    const QSize inner = found->size();
    return WindowGeometry{static_cast<std::int32_t>(std::lround(outer.x() * scale)),
                          static_cast<std::int32_t>(std::lround(outer.y() * scale)),
                          static_cast<std::uint32_t>(std::lround(inner.width() * scale)),
                          static_cast<std::uint32_t>(std::lround(inner.height() * scale)), scale};
  });
}

std::optional<DisplayArea> QtShell::primary_work_area() {
  Result<std::optional<DisplayArea>> area =
      wait_on_gui<std::optional<DisplayArea>>([]() -> Result<std::optional<DisplayArea>> {
        const QScreen* screen = QGuiApplication::primaryScreen();
        if (screen == nullptr) return std::optional<DisplayArea>();
        return std::optional<DisplayArea>(area_of(*screen));
      });
  return area ? *area : std::nullopt;
}

std::optional<DisplayArea> QtShell::window_work_area(std::string_view label) {
  Result<std::optional<DisplayArea>> area = wait_on_gui<std::optional<DisplayArea>>([this, name = std::string(label)]() -> Result<std::optional<DisplayArea>> {
        WebWindow* found = window(name);
        const QScreen* screen = found != nullptr ? found->screen() : nullptr;
        if (screen == nullptr) return std::optional<DisplayArea>();
        return std::optional<DisplayArea>(area_of(*screen));
      });
  return area ? *area : std::nullopt;
}

Status QtShell::move_window(std::string_view label, double x, double y, bool logical) {
  return on_window(label, [x, y, logical](WebWindow& w) {
    const double scale = logical ? 1.0 : w.devicePixelRatioF();
    w.move(static_cast<int>(std::lround(x / scale)), static_cast<int>(std::lround(y / scale)));
  });
}

Status QtShell::set_window_inner_size(std::string_view label, std::uint32_t width, std::uint32_t height) {
  return on_window(label, [width, height](WebWindow& w) {
    const double scale = w.devicePixelRatioF();
    const QSize size(static_cast<int>(std::lround(width / scale)), static_cast<int>(std::lround(height / scale)));
    // A window that is not resizable by the user keeps a fixed size, now the new one.
    if (w.minimumSize() == w.maximumSize()) {
      w.setFixedSize(size);
    } else {
      w.resize(size);
    }
  });
}

}  // namespace velmaren
