/*
 * Builds the JSON objects for sizes, positions and monitors that the families return. A monitor
 * without a name gets a null name, and an absent monitor becomes null.
 */
#include "shell/core/family_call.hpp"

namespace tovrel::shell::families {

Json size_json(PhysicalSize s) { return Json{{"width", s.width}, {"height", s.height}}; }
Json position_json(PhysicalPosition p) { return Json{{"x", p.x}, {"y", p.y}}; }

Json monitor_json(const MonitorInfo& m) {
  return Json{{"name", m.name ? Json(*m.name) : Json(nullptr)},
              {"size", size_json(m.size)},
              {"position", position_json(m.position)},
              {"scaleFactor", m.scale_factor}};
}
Json monitor_json(const std::optional<MonitorInfo>& m) { return m ? monitor_json(*m) : Json(nullptr); }

}  // namespace tovrel::shell::families
