/*
 * A ShellHost fake that gives fixed answers: one window and one web view, both labelled "main",
 * titled "Tovrel Voice", dark theme, scale 1.5, reported as visible and maximized, and two
 * monitors. Every query ignores the label it is given. The only state that changes is `toggled`,
 * which records each toggle_maximize call so a test can check which window was asked.
 */
#pragma once
// A shell host with one window and one web view, both "main", on two monitors.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/core/shell_host.hpp"

namespace testing_support {

namespace shell = tovrel::shell;

class FakeHost final : public shell::ShellHost {
 public:
  std::vector<std::string> window_labels() const override { return {"main"}; }
  std::vector<shell::WebviewLabel> webviews() const override { return {{"main", "main"}}; }
  std::string title(std::string_view) const override { return "Tovrel Voice"; }
  // The outer frame is 2 px wider and 30 px taller than the inner area, and outer_position is 1 px
  // left of and 30 px above inner_position, so the frame offsets agree with the sizes.
  shell::PhysicalSize inner_size(std::string_view) const override { return {1180, 760}; }
  shell::PhysicalSize outer_size(std::string_view) const override { return {1182, 790}; }
  shell::PhysicalPosition inner_position(std::string_view) const override { return {371, 190}; }
  shell::PhysicalPosition outer_position(std::string_view) const override { return {370, 160}; }
  // True only for Visible and Maximized, so every other WindowState reads as false.
  bool state(std::string_view, shell::WindowState s) const override {
    return s == shell::WindowState::Visible || s == shell::WindowState::Maximized;
  }
  double scale_factor(std::string_view) const override { return 1.5; }
  shell::Theme theme(std::string_view) const override { return shell::Theme::Dark; }
  std::optional<shell::MonitorInfo> current_monitor(std::string_view) const override { return monitors_[0]; }
  std::optional<shell::MonitorInfo> primary_monitor() const override { return monitors_[0]; }
  std::vector<shell::MonitorInfo> available_monitors() const override { return monitors_; }
  shell::PhysicalPosition cursor_position() const override { return {5, 6}; }
  void toggle_maximize(std::string_view window) override { toggled.emplace_back(window); }
  shell::PhysicalSize webview_size(std::string_view) const override { return {1180, 760}; }
  shell::PhysicalPosition webview_position(std::string_view) const override { return {0, 0}; }

  // One label per toggle_maximize call, in call order, duplicates kept.
  std::vector<std::string> toggled;

 private:
  // The first monitor has a name and scale 1.0; the second has no name, sits at x 1920 and has
  // scale 2.0. current_monitor and primary_monitor both return the first.
  std::vector<shell::MonitorInfo> monitors_ = {
      {std::string("DP-1"), {1920, 1080}, {0, 0}, 1.0},
      {std::nullopt, {2560, 1440}, {1920, 0}, 2.0},
  };
};

}  // namespace testing_support
