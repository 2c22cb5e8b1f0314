#include "shell/qt/app.hpp"

#include <QApplication>
#include <QWebEngineView>
#include <QWidget>
#include <cstdlib>

namespace tovrel::shell {

struct App::State {
  Builder builder;
  AppManifest manifest;
  std::unique_ptr<QApplication> qapp;
};

App::App(std::unique_ptr<State> state) : state_(std::move(state)) {}
App::App(App&&) noexcept = default;
App& App::operator=(App&&) noexcept = default;
App::~App() = default;

namespace {
int g_argc = 1;
char g_arg0[] = "tovrel-call";
char* g_argv[] = {g_arg0, nullptr};
}  // namespace

support::Result<App, ShellError> build(Builder builder, AppManifest manifest) {
  auto state = std::make_unique<App::State>(App::State{std::move(builder), std::move(manifest), nullptr});
  state->qapp = std::make_unique<QApplication>(g_argc, g_argv);
  return App(std::move(state));
}

void App::run() && {
  auto* view = new QWebEngineView();
  view->resize(1180, 760);
  view->show();
  const int rc = state_->qapp->exec();
  std::exit(rc);
}

}  // namespace tovrel::shell
