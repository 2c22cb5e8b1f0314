// The floor: the least a Qt WebEngine program does to show the page in one
// window of the same size, its four files read from disk. What tovrel-call
// costs beyond this program is the program's own.
//
//   tovrel_bench_floor DIR             loads DIR/index.html
//   tovrel_bench_floor DIR --channel   also offers one object on Qt's web
//                                      channel, whose slot answers the user name:
//                                      the engine's bare round trip to C++
//   tovrel_bench_floor DIR --call      serves DIR's files under the program's own
//                                      secure origin, through a scheme handler,
//                                      and lets that origin capture the
//                                      microphone: what the page needs to hold a
//                                      call, and a bare bridge of its own that
//                                      answers the page's two commands (a
//                                      blocking connect on the main thread for
//                                      tcp_ping), so that its latency display
//                                      changes as the program's does
#include <netdb.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>

#include <QApplication>
#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QObject>
#include <QUrl>
#include <QWebChannel>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>
#include <QWebEngineUrlSchemeHandler>
#include <QWebEngineView>

class Floor : public QObject {
  Q_OBJECT
 public slots:
  QString username() const { return qEnvironmentVariable("USERNAME"); }

  // The page's two commands, answered as {"ok", "value"} or {"ok", "error"}.
  QString invoke(const QString& command, const QString& args) const {
    QJsonObject answer;
    if (command == QLatin1String("get_username")) {
      answer = {{"ok", true}, {"value", username()}};
    } else if (command == QLatin1String("tcp_ping")) {
      const QJsonObject a = QJsonDocument::fromJson(args.toUtf8()).object();
      answer = ping(a.value(QLatin1String("host")).toString(), a.value(QLatin1String("port")).toInt());
    } else {
      answer = {{"ok", false}, {"error", QStringLiteral("Command %1 not found").arg(command)}};
    }
    return QString::fromUtf8(QJsonDocument(answer).toJson(QJsonDocument::Compact));
  }

 private:
  static QJsonObject failed(const char* what) { return {{"ok", false}, {"error", QString::fromUtf8(what)}}; }

  // Resolve, then time the socket, its connect (3 s at most) and its close.
  static QJsonObject ping(const QString& host, int port) {
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.toUtf8().constData(), QByteArray::number(port).constData(), &hints, &found) != 0 || !found) {
      return failed("no address resolved");
    }
    const auto start = std::chrono::steady_clock::now();
    const int s = ::socket(found->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const timeval limit{3, 0};
    ::setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    const bool connected = s >= 0 && ::connect(s, found->ai_addr, found->ai_addrlen) == 0;
    if (s >= 0) ::close(s);
    const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
    ::freeaddrinfo(found);
    if (!connected) return failed("connect failed");
    return {{"ok", true}, {"value", took.count()}};
  }
};

namespace {

// The program's page origin, tovrel://voice.localhost.
const QByteArray kScheme = QByteArrayLiteral("tovrel");
const QString kHost = QStringLiteral("voice.localhost");

// Each request read afresh from the folder, as the program decodes each afresh.
class Files : public QWebEngineUrlSchemeHandler {
 public:
  Files(QString dir, QObject* parent) : QWebEngineUrlSchemeHandler(parent), dir_(std::move(dir)) {}

  void requestStarted(QWebEngineUrlRequestJob* job) override {
    const QUrl url = job->requestUrl();
    const QString name = url.path().mid(1);
    QFile file(dir_ + QStringLiteral("/") + name);
    if (url.host() != kHost || name.isEmpty() || name.contains(QLatin1Char('/')) || !file.open(QIODevice::ReadOnly)) {
      job->fail(QWebEngineUrlRequestJob::UrlNotFound);
      return;
    }
    const QString ext = QFileInfo(name).suffix();
    const QByteArray type = ext == QLatin1String("html")  ? QByteArrayLiteral("text/html")
                            : ext == QLatin1String("js")  ? QByteArrayLiteral("text/javascript")
                            : ext == QLatin1String("css") ? QByteArrayLiteral("text/css")
                            : ext == QLatin1String("png") ? QByteArrayLiteral("image/png")
                                                          : QByteArrayLiteral("application/octet-stream");
    auto* body = new QBuffer(job);
    body->setData(file.readAll());
    body->open(QIODevice::ReadOnly);
    job->reply(type, body);
  }

 private:
  QString dir_;
};

// The page's bridge object over the channel: calls made before the channel is
// up wait for it.
const char kBridge[] = R"js(
;(() => {
  const floor = new Promise((resolve) => {
    const connect = () => (window.qt && qt.webChannelTransport)
      ? new QWebChannel(qt.webChannelTransport, (ch) => resolve(ch.objects.floor))
      : setTimeout(connect, 5);
    connect();
  });
  window.__TOVREL_BRIDGE__ = {
    invoke: (command, args) => floor.then((f) => new Promise((resolve, reject) =>
      f.invoke(String(command), JSON.stringify(args === undefined ? {} : args), (text) => {
        const a = JSON.parse(text);
        if (a.ok) resolve(a.value); else reject(a.error);
      }))),
  };
})();
)js";

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const QByteArray mode = argc > 2 ? QByteArray(argv[2]) : QByteArray();
  const bool call = mode == "--call";
  if (call) {
    QWebEngineUrlScheme scheme(kScheme);
    scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
    scheme.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::LocalScheme |
                    QWebEngineUrlScheme::CorsEnabled);
    QWebEngineUrlScheme::registerScheme(scheme);
  }
  QApplication app(argc, argv);
  QWebEngineView view;
  view.resize(1180, 760);
  const QString dir = QString::fromLocal8Bit(argv[1]);

  Floor floor;
  if (mode == "--channel" || call) {
    QFile client(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
    client.open(QIODevice::ReadOnly);
    QString source = QString::fromUtf8(client.readAll());
    if (call) source += QLatin1String(kBridge);
    QWebEngineScript script;
    script.setSourceCode(source);
    script.setInjectionPoint(QWebEngineScript::DocumentCreation);
    script.setWorldId(QWebEngineScript::MainWorld);
    view.page()->scripts().insert(script);
    auto* channel = new QWebChannel(view.page());
    channel->registerObject(QStringLiteral("floor"), &floor);
    view.page()->setWebChannel(channel, QWebEngineScript::MainWorld);
  }

  if (call) {
    QWebEngineProfile::defaultProfile()->installUrlSchemeHandler(kScheme, new Files(dir, &app));
    QWebEnginePage* page = view.page();
    // As the program: sound plays without a gesture, the microphone is granted.
    page->settings()->setAttribute(QWebEngineSettings::PlaybackRequiresUserGesture, false);
    QObject::connect(page, &QWebEnginePage::featurePermissionRequested, page,
                     [page](const QUrl& origin, QWebEnginePage::Feature feature) {
                       page->setFeaturePermission(origin, feature,
                                                  feature == QWebEnginePage::MediaAudioCapture
                                                      ? QWebEnginePage::PermissionGrantedByUser
                                                      : QWebEnginePage::PermissionDeniedByUser);
                     });
    QUrl url;
    url.setScheme(QString::fromLatin1(kScheme));
    url.setHost(kHost);
    url.setPath(QStringLiteral("/index.html"));
    view.load(url);
  } else {
    view.load(QUrl::fromLocalFile(dir + QStringLiteral("/index.html")));
  }
  view.show();
  return app.exec();
}

#include "floor.moc"
