/*
 * Prepares the web engine. It supplies fixed arguments for QApplication and exports a runtime
 * folder to the environment. Before any page is made, it checks that the helper process and
 * resource pack exist, and shows a blocking dialog when they do not. find_engine looks first at
 * the override variables, then at Qt's own install paths.
 */
#include "shell/qt/engine.hpp"

#include <QFileInfo>
#include <QLibraryInfo>
#include <QMessageBox>
#include <QString>
#include <cstdlib>
#include <filesystem>
#include <optional>

#include "shell/qt/qstring.hpp"

namespace tovrel::shell::qt {

namespace {

// The engine takes its switches from the application's arguments, but only those
// after the marker. The program's own command line is never handed to Qt (Qt and
// the engine would read switches from it): only these fixed ones.
char g_arg0[] = "tovrel-call";
char g_marker[] = "--webEngineArgs";
char g_arg1[] = "--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection";
char g_arg2[] = "--autoplay-policy=no-user-gesture-required";
// The list ends with a null pointer, as C requires; g_argc counts the four entries before it.
char* g_argv[] = {g_arg0, g_marker, g_arg1, g_arg2, nullptr};
// Kept at namespace scope because Qt reads argc and argv for as long as the application lives.
int g_argc = 4;

std::optional<std::filesystem::path> executable_dir() {
#ifdef _WIN32
  // Windows gives no folder here; only /proc/self/exe is read.
  return std::nullopt;
#else
  std::error_code ec;
  // The link names the running binary; when it cannot be read, nullopt is returned.
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  return p.parent_path();
#endif
}

}  // namespace

EngineArgs engine_args() { return EngineArgs{g_argc, g_argv}; }

void export_runtime_folder(const RuntimeInstallMode& mode) {
  const auto folder = webview_runtime_folder(mode, executable_dir());
  // With no folder, the environment is left as it is.
  if (!folder) return;
#ifdef _WIN32
  _putenv_s("WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", folder->string().c_str());
#else
  // The 1 overwrites any value already set.
  setenv("WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", folder->c_str(), 1);
#endif
}

support::Result<support::Done, ShellError> find_engine() {
  QString process = qEnvironmentVariable("QTWEBENGINEPROCESS_PATH");
  if (process.isEmpty()) {
    process = QLibraryInfo::path(QLibraryInfo::LibraryExecutablesPath) + QStringLiteral("/QtWebEngineProcess");
  }
  QFileInfo pinfo(process);
  // The helper must be a regular, executable file, not merely present.
  if (!pinfo.isFile() || !pinfo.isExecutable()) {
    return support::err(ShellError{"WebEngineNotFound", "the web engine's helper process is missing: " +
                                                            process.toStdString() +
                                                            " (Debian package libqt6webenginecore6-bin)"});
  }
  QString resources = qEnvironmentVariable("QTWEBENGINE_RESOURCES_PATH");
  if (resources.isEmpty()) resources = QLibraryInfo::path(QLibraryInfo::DataPath) + QStringLiteral("/resources");
  // The resources count as found only when the pack file is there.
  if (!QFileInfo(resources + QStringLiteral("/qtwebengine_resources.pak")).isFile()) {
    return support::err(ShellError{"WebEngineNotFound", "the web engine's resources are missing in " +
                                                            resources.toStdString() +
                                                            " (Debian package libqt6webengine6-data)"});
  }
  return support::Done{};
}

void show_engine_missing(const ShellError& missing) {
  QMessageBox box(QMessageBox::Critical, QStringLiteral("Error"),
                  QStringLiteral("Could not find the web engine (Qt WebEngine).\n\n") +
                      qstr(missing.message) +
                      QStringLiteral("\n\nInstall it with: apt install libqt6webenginecore6-bin libqt6webengine6-data"),
                  QMessageBox::Ok);
  // Blocks until the user closes the box.
  box.exec();
}

}  // namespace tovrel::shell::qt
