/*
 * Turns work areas and window geometry into places and sizes for new windows and for the float
 * widget. Display areas become logical pixels through a scale that falls back to 1 when it is
 * unusable. The widget's position is chosen from a given, stored or default point and clamped onto
 * the area. A resize plans a physical size plus a move that keeps the right edge. Stored positions
 * round-trip as a JSON array of two numbers.
 */
#include "ipc/window_placement.h"

#include <algorithm>
#include <cmath>

#include "core/helpers.h"

namespace velmaren::ipc {

namespace {

double usable_scale(double scale) { return std::isfinite(scale) && scale > 0 ? scale : 1.0; }

struct LogicalArea {
  double x, y, width, height;
};

LogicalArea logical(const DisplayArea& area) {
  const double s = usable_scale(area.scale);
  return {area.x / s, area.y / s, area.width / s, area.height / s};
}

// When the range is empty, the upper bound is raised to the lower one, so an area too small pins
// the value to its start instead of giving an invalid clamp.
std::int64_t clamp_between(std::int64_t value, std::int64_t low, std::int64_t high) {
  return std::min(std::max(value, low), std::max(low, high));
}

}  // namespace

WindowPlace place_window_on(const WorkRect& area, int width, int height, int min_width, int min_height,
                            std::optional<std::pair<double, double>> position, int frame_top) {
  WindowPlace place;
  // The area caps the size, but the minimum wins over it: width 1200 on an area 1000 wide with a
  // minimum of 1100 gives 1100.
  place.width = std::max(std::min(width, area.width), min_width);
  place.height = std::max(std::min(height, area.height - frame_top), min_height);
  const int outer_height = place.height + frame_top;
  // Centring uses the outer height, the inner height plus frame_top, so the title bar is counted.
  // Integer division drops half pixels.
  int x = area.x + (area.width - place.width) / 2;
  int y = area.y + (area.height - outer_height) / 2;
  if (position) {
    x = static_cast<int>(std::lround(position->first));
    y = static_cast<int>(std::lround(position->second));
  }
  // When even the smallest size does not fit, the top left corner (and the title bar) stay on.
  place.x = static_cast<int>(clamp_between(x, area.x, area.x + area.width - place.width));
  place.y = static_cast<int>(clamp_between(y, area.y, area.y + area.height - outer_height));
  return place;
}

LogicalPoint default_widget_position(const DisplayArea& area, double width) {
  const LogicalArea a = logical(area);
  return {a.x + a.width - width - kWidgetRightMargin, a.y + std::max(a.height * 0.1, kWidgetMinTop)};
}

LogicalPoint clamp_widget_position(LogicalPoint point, const DisplayArea& area) {
  const LogicalArea a = logical(area);
  const auto clamp = [](double value, double low, double high) {
    return std::min(std::max(value, low), std::max(low, high));
  };
  return {clamp(point.x, a.x, a.x + a.width - kWidgetSize), clamp(point.y, a.y, a.y + a.height - kWidgetSize)};
}

LogicalPoint choose_widget_position(std::optional<LogicalPoint> given, std::optional<LogicalPoint> stored,
                                    const std::optional<DisplayArea>& area) {
  LogicalPoint point{kWidgetFallbackPosition, kWidgetFallbackPosition};
  if (given) {
    point = *given;
  } else if (stored) {
    point = *stored;
  } else if (area) {
    point = default_widget_position(*area, kWidgetSize);
  }
  // Even a point given by the page is clamped. Without a work area the point is used as it is.
  return area ? clamp_widget_position(point, *area) : point;
}

std::optional<LogicalPoint> parse_stored_widget_position(std::string_view text) {
  Result<json> value = parse_json_body(text);
  if (!value || !value->is_array() || value->size() != 2) return std::nullopt;
  const json& x = (*value)[0];
  const json& y = (*value)[1];
  if (!x.is_number() || !y.is_number()) return std::nullopt;
  const LogicalPoint point{x.get<double>(), y.get<double>()};
  if (!std::isfinite(point.x) || !std::isfinite(point.y)) return std::nullopt;
  return point;
}

std::string stored_widget_position_text(LogicalPoint point) {
  return dump_json(json::array({point.x, point.y}));
}

std::uint32_t physical_length(double logical, double scale) {
  const double value = std::round(logical * scale);  // halves away from zero
  // The negated test also sends NaN to 0, since every comparison with NaN is false.
  if (!(value > 0)) return 0;
  if (value >= 4294967295.0) return 4294967295u;
  return static_cast<std::uint32_t>(value);
}

WidgetResize plan_widget_resize(double logical_width, double logical_height, const WindowGeometry& window,
                                bool position_known, const std::optional<DisplayArea>& display) {
  const double s = usable_scale(window.scale);
  WidgetResize plan;
  plan.width = physical_length(logical_width, s);
  plan.height = physical_length(logical_height, s);
  plan.changes = plan.width != window.width || plan.height != window.height;
  // A change of height only resizes in place. The window moves only when the width changes and its
  // position is known.
  if (!plan.changes || plan.width == window.width || !position_known) return plan;
  // To keep the right edge, x moves by the width difference: x 1000 with width 160 growing to 584
  // gives x 576. The sums use 64 bits so the unsigned widths cannot wrap.
  std::int64_t x = std::int64_t{window.x} + (std::int64_t{window.width} - std::int64_t{plan.width});
  std::int64_t y = window.y;
  if (display) {
    y = clamp_between(y, display->y, std::int64_t{display->y} + std::int64_t{display->height} - plan.height);
    x = clamp_between(x, display->x, std::int64_t{display->x} + std::int64_t{display->width} - plan.width);
  } else {
    y = std::max<std::int64_t>(y, 0);
  }
  plan.move_to = std::make_pair(x, y);
  return plan;
}

}  // namespace velmaren::ipc
