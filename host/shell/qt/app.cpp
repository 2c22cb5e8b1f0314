#include "shell/qt/app.hpp"

#include <QApplication>
#include <QColor>
#include <QCoreApplication>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLibraryInfo>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>
#include <QWebChannel>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <QWebEngineView>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "shell/core/bridge_endpoint.hpp"
#include "shell/core/bridge_script.hpp"
#include "shell/core/families.hpp"
#include "shell/core/page_origin.hpp"
#include "shell/core/runtime.hpp"
#include "shell/core/window_scripts.hpp"
#include "shell/qt/bridge.hpp"
#include "shell/qt/host_facts.hpp"
#include "shell/qt/main_window.hpp"
#include "shell/qt/page_scheme.hpp"

#ifndef _WIN32
#include <unistd.h>
#endif

namespace tovrel::shell {

namespace {

// The engine takes its switches from the application's arguments, but only those
// after the marker. The program's own command line is never handed to Qt (Qt and
// the engine would read switches from it): only these fixed ones.
char g_arg0[] = "tovrel-call";
char g_marker[] = "--webEngineArgs";
char g_arg1[] = "--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection";
char g_arg2[] = "--autoplay-policy=no-user-gesture-required";
char* g_argv[] = {g_arg0, g_marker, g_arg1, g_arg2, nullptr};
int g_argc = 4;

std::optional<std::filesystem::path> executable_dir() {
#ifdef _WIN32
  return std::nullopt;
#else
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  return p.parent_path();
#endif
}

QString qstr(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

// What the engine needs before a web view can exist. Qt ends the process
// outright when these are missing, so they are looked for first.
std::optional<ShellError> missing_engine() {
  QString process = qEnvironmentVariable("QTWEBENGINEPROCESS_PATH");
  if (process.isEmpty()) {
    process = QLibraryInfo::path(QLibraryInfo::LibraryExecutablesPath) + QStringLiteral("/QtWebEngineProcess");
  }
  QFileInfo pinfo(process);
  if (!pinfo.isFile() || !pinfo.isExecutable()) {
    return ShellError{"WebEngineNotFound", "the web engine's helper process is missing: " +
                                               process.toStdString() +
                                               " (Debian package libqt6webenginecore6-bin)"};
  }
  QString resources = qEnvironmentVariable("QTWEBENGINE_RESOURCES_PATH");
  if (resources.isEmpty()) resources = QLibraryInfo::path(QLibraryInfo::DataPath) + QStringLiteral("/resources");
  if (!QFileInfo(resources + QStringLiteral("/qtwebengine_resources.pak")).isFile()) {
    return ShellError{"WebEngineNotFound", "the web engine's resources are missing in " + resources.toStdString() +
                                               " (Debian package libqt6webengine6-data)"};
  }
  return std::nullopt;
}

#ifndef _WIN32
// Qt ends the process outright when none of the platform plugins it tries can
// reach a window system. Offscreen, put last in Qt's own list, always starts:
// landing on it means no window system was reached, and what the plugins said on
// the way is the reason. Until then their messages are held back; they are the
// failure's text, or, when a window system was reached, go out as usual.
class PlatformFallback {
 public:
  PlatformFallback() {
    had_env_ = qEnvironmentVariableIsSet("QT_QPA_PLATFORM");
    saved_env_ = qgetenv("QT_QPA_PLATFORM");
    QByteArray list = saved_env_;
    if (list.isEmpty()) {
      // Qt's own order when nothing is chosen.
      list = (qEnvironmentVariableIsSet("WAYLAND_DISPLAY") || qgetenv("XDG_SESSION_TYPE") == "wayland")
                 ? QByteArrayLiteral("wayland;xcb")
                 : QByteArrayLiteral("xcb");
    }
    tried_ = QString::fromLocal8Bit(list);
    // Someone who asked for offscreen themselves gets it.
    if (list.split(';').contains(QByteArrayLiteral("offscreen"))) return;
    active_ = true;
    qputenv("QT_QPA_PLATFORM", list + ";offscreen");
    held_ = this;
    previous_ = qInstallMessageHandler(&PlatformFallback::hold);
  }
  PlatformFallback(const PlatformFallback&) = delete;
  PlatformFallback& operator=(const PlatformFallback&) = delete;
  ~PlatformFallback() { restore(); }

  // Once the application object exists: the reason no window system was
  // reached, or nothing.
  std::optional<std::string> finish() {
    if (!active_) return std::nullopt;
    restore();
    const bool reached = QGuiApplication::platformName() != QLatin1String("offscreen");
    std::string reason = "no window system could be reached (Qt tried " + tried_.toStdString() + ")";
    const char* separator = ": ";
    for (const auto& m : messages_) {
      // On failure the platform plugins' lines are the reason, except the
      // loader's own, which only repeat that a plugin did not start.
      if (!reached && m.category.startsWith(QLatin1String("qt.qpa."))) {
        if (m.text.startsWith(QLatin1String("Could not load the Qt platform plugin"))) continue;
        reason += separator + m.text.trimmed().toStdString();
        separator = "; ";
        continue;
      }
      const QByteArray category = m.category.toUtf8();
      QMessageLogContext context(nullptr, 0, nullptr, category.constData());
      qt_message_output(m.type, context, m.text);
    }
    if (reached) return std::nullopt;
    return reason;
  }

 private:
  struct Message {
    QtMsgType type;
    QString category;
    QString text;
  };

  static void hold(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (held_) held_->messages_.push_back({type, QString::fromUtf8(context.category), text});
  }

  void restore() {
    if (!active_ || held_ != this) return;
    held_ = nullptr;
    qInstallMessageHandler(previous_);
    if (had_env_) {
      qputenv("QT_QPA_PLATFORM", saved_env_);
    } else {
      qunsetenv("QT_QPA_PLATFORM");
    }
  }

  static inline PlatformFallback* held_ = nullptr;
  bool active_ = false;
  bool had_env_ = false;
  QByteArray saved_env_;
  QString tried_;
  QtMessageHandler previous_ = nullptr;
  std::vector<Message> messages_;
};
#endif

}  // namespace

struct App::State {
  Builder builder;
  AppManifest manifest;
  std::unique_ptr<QApplication> qapp;
  QWebEngineProfile* profile = nullptr;
  QPointer<qt::MainWindow> main_window;
  qt::BridgeObject* bridge = nullptr;
  std::unique_ptr<HostFacts> host_facts;
  std::unique_ptr<BridgeEndpoint> calls;
  QWebChannel* channel = nullptr;
  std::optional<ShellError> setup_error;

  void create_main_window();
  void install_scripts(QWebEnginePage* page, const MainWindowSpec& spec);
  void on_post(const std::string& message);
  void on_permission(QWebEnginePage* page, const QUrl& origin, QWebEnginePage::Feature feature);
  bool is_local(const QUrl& url) const {
    return is_embedded_page(url.scheme().toStdString(), url.host().toStdString());
  }
};

App::App(std::unique_ptr<State> state) : state_(std::move(state)) {}
App::App(App&&) noexcept = default;
App& App::operator=(App&&) noexcept = default;
App::~App() = default;

support::Result<App, ShellError> build(Builder builder, AppManifest manifest) {
  auto state = std::make_unique<App::State>();
  state->builder = std::move(builder);
  state->manifest = std::move(manifest);

  if (auto folder = webview_runtime_folder(state->manifest.config.bundle.runtime_install_mode, executable_dir())) {
#ifdef _WIN32
    _putenv_s("WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", folder->string().c_str());
#else
    setenv("WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", folder->c_str(), 1);
#endif
  }

#ifndef _WIN32
  // Qt aborts the process when it cannot reach a window system; say so instead.
  const QString platform = qEnvironmentVariable("QT_QPA_PLATFORM");
  if ((platform.isEmpty() || platform.startsWith(QLatin1String("xcb"))) && qEnvironmentVariableIsEmpty("DISPLAY") &&
      qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) {
    return support::err(ShellError{"NoDisplay", "no window system to connect to: DISPLAY is not set"});
  }
  PlatformFallback fallback;
#endif

  qt::register_page_scheme();
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  QApplication::setApplicationName(qstr(state->manifest.config.identifier));
  state->qapp = std::make_unique<QApplication>(g_argc, g_argv);
#ifndef _WIN32
  if (auto unreachable = fallback.finish()) return support::err(ShellError{"NoDisplay", std::move(*unreachable)});
#endif
  QApplication::setQuitOnLastWindowClosed(true);
  return App(std::move(state));
}

void App::State::install_scripts(QWebEnginePage* page, const MainWindowSpec& spec) {
  QWebEngineScriptCollection& collection = page->scripts();
  int n = 0;
  // The window's own guards live in a world of their own, out of the page's reach.
  for (std::string_view text : window_scripts(spec)) {
    QWebEngineScript s;
    s.setName(QStringLiteral("window-%1").arg(n++));
    s.setSourceCode(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
    s.setInjectionPoint(QWebEngineScript::DocumentCreation);
    s.setWorldId(QWebEngineScript::ApplicationWorld);
    s.setRunsOnSubFrames(true);
    collection.insert(s);
  }

  const auto& scripts = manifest.scripts;
  if (!scripts || scripts->empty()) return;
  const std::string origin = std::string(kPageScheme) + "://" + std::string(kPageHost);
  n = 0;
  for (std::string_view text : *scripts) {
    QWebEngineScript s;
    s.setName(QStringLiteral("init-%1").arg(n++));
    s.setSourceCode(QString::fromStdString(bind_bridge_script(text, builder.invoke_key(), origin)));
    s.setInjectionPoint(QWebEngineScript::DocumentCreation);
    s.setWorldId(QWebEngineScript::MainWorld);
    s.setRunsOnSubFrames(false);
    collection.insert(s);
  }
}

void App::State::on_post(const std::string& message) {
  // Who is asking is known from the page the view shows, never from the message.
  const QUrl url = main_window ? main_window->page()->url() : QUrl();
  const std::string address = url.toString().toStdString();
  const std::string label = main_window ? main_window->label() : std::string();
  const BridgeCaller caller{label, label, is_local(url) ? CallOrigin::local_page(address) : CallOrigin::remote(address)};
  QPointer<qt::BridgeObject> target(bridge);
  const std::optional<std::string> answer = calls->answer(message, caller);
  if (answer && target) emit target->answer(QString::fromStdString(*answer));
}

void App::State::on_permission(QWebEnginePage* page, const QUrl& origin, QWebEnginePage::Feature feature) {
  const bool local = is_local(origin);
  auto decide = [page, origin, feature](bool grant) {
    page->setFeaturePermission(origin, feature,
                               grant ? QWebEnginePage::PermissionGrantedByUser : QWebEnginePage::PermissionDeniedByUser);
  };
  if (!local) {
    decide(false);
    return;
  }
  switch (feature) {
    case QWebEnginePage::MediaAudioCapture:
      decide(true);
      return;
    case QWebEnginePage::DesktopVideoCapture:
    case QWebEnginePage::DesktopAudioVideoCapture: {
      // This engine has no picker of its own: the user's say is this question.
      auto* box = new QMessageBox(QMessageBox::Question, QStringLiteral("Tovrel Voice"),
                                  QStringLiteral("Показать собеседнику ваш экран?"),
                                  QMessageBox::Yes | QMessageBox::No, main_window);
      // Sharing the whole screen takes a deliberate yes: a stray Enter or
      // Escape answers no.
      box->setDefaultButton(QMessageBox::No);
      box->setEscapeButton(QMessageBox::No);
      box->setAttribute(Qt::WA_DeleteOnClose);
      QPointer<QWebEnginePage> guard(page);
      QObject::connect(box, &QMessageBox::finished, page, [guard, origin, feature](int result) {
        if (!guard) return;
        guard->setFeaturePermission(origin, feature,
                                    result == QMessageBox::Yes ? QWebEnginePage::PermissionGrantedByUser
                                                               : QWebEnginePage::PermissionDeniedByUser);
      });
      box->open();
      return;
    }
    default:
      decide(false);
      return;
  }
}

void App::State::create_main_window() {
  if (auto missing = missing_engine()) {
    QMessageBox box(QMessageBox::Critical, QStringLiteral("Error"),
                    QStringLiteral("Could not find the web engine (Qt WebEngine).\n\n") + qstr(missing->message) +
                        QStringLiteral("\n\nInstall it with: apt install libqt6webenginecore6-bin libqt6webengine6-data"),
                    QMessageBox::Ok);
    box.exec();
    setup_error = std::move(*missing);
    QCoreApplication::exit(101);
    return;
  }

  const auto& windows = manifest.config.app_settings.windows;
  const MainWindowSpec* spec = nullptr;
  for (const auto& w : windows) {
    if (w.create) {
      spec = &w;
      break;
    }
  }
  if (!spec) return;

  const auto folder = spec->data_directory ? spec->data_directory
                                           : profile_folder(std::getenv("XDG_DATA_HOME"), std::getenv("HOME"),
                                                            manifest.config.identifier);
  if (spec->incognito) {
    // A profile without a name keeps nothing on disk.
    profile = new QWebEngineProfile(qapp.get());
  } else {
    // A named profile keeps its storage on disk; without a folder of our own the
    // engine picks its default place for it.
    profile = new QWebEngineProfile(qstr(manifest.config.identifier), qapp.get());
    if (folder) {
      profile->setPersistentStoragePath(QString::fromStdString(folder->string()));
      profile->setCachePath(QString::fromStdString((*folder / "Cache").string()));
    }
  }
  if (spec->user_agent) profile->setHttpUserAgent(qstr(*spec->user_agent));
  profile->installUrlSchemeHandler(QByteArray(kPageScheme.data(), static_cast<int>(kPageScheme.size())),
                                   new qt::PageSchemeHandler(manifest.assets, profile));

  auto* window = new qt::MainWindow(*spec, manifest.window_icon, profile);
  main_window = window;
  QWebEnginePage* page = window->page();
  QWebEngineSettings* settings = page->settings();
  settings->setAttribute(QWebEngineSettings::PlaybackRequiresUserGesture, false);
  settings->setAttribute(QWebEngineSettings::ScreenCaptureEnabled, true);
  settings->setAttribute(QWebEngineSettings::JavascriptEnabled, !spec->javascript_disabled);
  settings->setAttribute(QWebEngineSettings::LocalStorageEnabled, true);
  if (spec->background_color) {
    const Color& c = *spec->background_color;
    page->setBackgroundColor(QColor(c.r, c.g, c.b, c.a));
  }

  host_facts = std::make_unique<HostFacts>(window, window->view(), manifest);
  calls = std::make_unique<BridgeEndpoint>(builder.invoke_key(), manifest.authority, builder.handler(),
                                           BuiltinFamilies(manifest, *host_facts));

  bridge = new qt::BridgeObject([this](const std::string& m) { on_post(m); }, page);
  channel = new QWebChannel(page);
  channel->registerObject(QStringLiteral("tovrelBridge"), bridge);
  page->setWebChannel(channel, QWebEngineScript::MainWorld);
  install_scripts(page, *spec);

  QObject::connect(page, &QWebEnginePage::featurePermissionRequested, page,
                   [this, page](const QUrl& origin, QWebEnginePage::Feature feature) {
                     on_permission(page, origin, feature);
                   });

  QUrl url;
  url.setScheme(qstr(kPageScheme));
  url.setHost(qstr(kPageHost));
  url.setPath(QStringLiteral("/") + QString::fromStdString(spec->url));
  page->load(url);
  window->place_and_show(*spec);
}

void App::run() && {
  State* s = state_.get();
  QTimer::singleShot(0, s->qapp.get(), [s] { s->create_main_window(); });
  const int rc = s->qapp->exec();
  if (s->setup_error) {
    report_failure("Failed to setup app: " + s->setup_error->debug(), std::source_location::current());
    std::exit(101);
  }
  // The engine writes page storage back when its profile goes: the window (and
  // with it the page) first, then the profile, then the application.
  delete s->main_window.data();
  s->calls.reset();
  s->host_facts.reset();
  delete s->profile;
  s->qapp.reset();
  std::exit(rc == 0 ? 0 : rc);
}

}  // namespace tovrel::shell
