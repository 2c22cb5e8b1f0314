/*
 * Builds the Qt application and, once its event loop runs, the main window with its web page,
 * bridge and permission handling. build checks for a window system before QApplication exists and
 * keeps the platform fallback alive across its creation. run posts create_main_window to the loop,
 * waits for exec to end, reports a setup failure, then tears things down in the order shut_down
 * fixes. All shared state lives in App::State, which the bridge callback reaches through a
 * captured this.
 */
#include "shell/qt/app.hpp"

#include <QApplication>
#include <QCoreApplication>
#include <QPointer>
#include <QTimer>
#include <QUrl>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <cstdlib>
#include <optional>
#include <string>

#include "shell/core/bridge_endpoint.hpp"
#include "shell/core/families.hpp"
#include "shell/core/runtime.hpp"
#include "shell/qt/bridge.hpp"
#include "shell/qt/consent.hpp"
#include "shell/qt/display.hpp"
#include "shell/qt/engine.hpp"
#include "shell/qt/host_facts.hpp"
#include "shell/qt/main_window.hpp"
#include "shell/qt/page_scheme.hpp"
#include "shell/qt/page_scripts.hpp"
#include "shell/qt/profile.hpp"
#include "shell/qt/qstring.hpp"

namespace tovrel::shell {

namespace {

// The window the shell opens: the first one the settings ask to be created.
const MainWindowSpec* main_window_spec(const AppManifest& manifest) {
  for (const auto& w : manifest.config.app_settings.windows) {
    // Only windows with create set count; with none, nullptr is returned and no window is made.
    if (w.create) return &w;
  }
  return nullptr;
}

}  // namespace

struct App::State {
  Builder builder;
  AppManifest manifest;
  std::unique_ptr<QApplication> qapp;
  QWebEngineProfile* profile = nullptr;
  // Becomes null if the window is destroyed first, which is why on_post and shut_down test it.
  QPointer<qt::MainWindow> main_window;
  std::unique_ptr<HostFacts> host_facts;
  std::unique_ptr<BridgeEndpoint> calls;
  // How making the main window went; a failure is reported once the event
  // loop has ended.
  support::Result<support::Done, ShellError> setup = support::Done{};

  support::Result<support::Done, ShellError> create_main_window();
  std::string on_post(const std::string& message);
  void shut_down();
};

App::App(std::unique_ptr<State> state) : state_(std::move(state)) {}
App::App(App&&) noexcept = default;
App& App::operator=(App&&) noexcept = default;
App::~App() = default;

support::Result<App, ShellError> build(Builder builder, AppManifest manifest) {
  auto state = std::make_unique<App::State>();
  state->builder = std::move(builder);
  state->manifest = std::move(manifest);

  qt::export_runtime_folder(state->manifest.config.bundle.runtime_install_mode);

  // Qt aborts the process when it cannot reach a window system; say so instead.
  if (auto named = qt::window_system_named(); !named) return support::err(std::move(named.error()));
  // Must exist across the QApplication construction below and be finished after it.
  qt::PlatformFallback fallback;

  qt::register_page_scheme();
  // Set before the QApplication is made, as Qt requires for this attribute.
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  QApplication::setApplicationName(qt::qstr(state->manifest.config.identifier));
  const qt::EngineArgs args = qt::engine_args();
  // Qt gets only the fixed engine arguments, never the program's own argv.
  state->qapp = std::make_unique<QApplication>(args.argc, args.argv);
  // finish restores the environment and message handler and fails when Qt landed on offscreen.
  if (auto reached = fallback.finish(); !reached) return support::err(std::move(reached.error()));
  QApplication::setQuitOnLastWindowClosed(true);
  return App(std::move(state));
}

support::Result<support::Done, ShellError> App::State::create_main_window() {
  // A missing engine shows a dialog and ends the loop with 101; the error is also returned, so run
  // reports it once exec returns.
  if (auto engine = qt::find_engine(); !engine) {
    qt::show_engine_missing(engine.error());
    QCoreApplication::exit(101);
    return engine;
  }
  const MainWindowSpec* spec = main_window_spec(manifest);
  // Nothing to create is not an error; the loop then runs with no window.
  if (!spec) return support::Done{};

  profile = qt::open_profile(*spec, manifest, qapp.get());
  auto* window = new qt::MainWindow(*spec, manifest.window_icon, profile);
  main_window = window;
  QWebEnginePage* page = window->page();

  host_facts = std::make_unique<HostFacts>(window, window->view(), manifest);
  calls = std::make_unique<BridgeEndpoint>(builder.invoke_key(), manifest.authority, builder.handler(),
                                           BuiltinFamilies(manifest, *host_facts));
  // The callback captures this; shut_down deletes the window, and the page with it, before calls
  // is reset.
  qt::attach_bridge(page, [this](const std::string& m) { return on_post(m); });
  qt::install_scripts(page, manifest.scripts, builder.invoke_key());
  qt::answer_permission_requests(page, window);

  page->load(qt::page_url(spec->url));
  window->place_and_show(*spec);
  return support::Done{};
}

std::string App::State::on_post(const std::string& message) {
  // Who is asking is known from the page the view shows, never from the message.
  const QUrl url = main_window ? main_window->page()->url() : QUrl();
  const std::string address = url.toString().toStdString();
  const std::string label = main_window ? main_window->label() : std::string();
  const BridgeCaller caller{label, label,
                            qt::is_embedded_page(url) ? CallOrigin::local_page(address) : CallOrigin::remote(address)};
  // A call with no answer gives the page an empty text.
  return calls->answer(message, caller).value_or(std::string());
}

void App::State::shut_down() {
  // The engine writes page storage back when its profile goes: the window (and
  // with it the page) first, then the profile, then the application.
  delete main_window.data();
  calls.reset();
  host_facts.reset();
  delete profile;
  profile = nullptr;
  qapp.reset();
}

void App::run() && {
  State* s = state_.get();
  // Deferred to the first turn of the loop, because QCoreApplication::exit only affects a loop
  // that is running.
  QTimer::singleShot(0, s->qapp.get(), [s] { s->setup = s->create_main_window(); });
  const int rc = s->qapp->exec();
  // fail throws, so on a setup failure shut_down and exit are skipped and the start routine gives
  // 101.
  if (!s->setup) fail("Failed to setup app: " + s->setup.error().debug());
  s->shut_down();
  // Ends the process with exec's code, so run never returns.
  std::exit(rc);
}

}  // namespace tovrel::shell
