// The floor: the least a Qt WebEngine program does to show the page in one
// window of the same size, its four files read from disk. What tovrel-call
// costs beyond this program is the program's own.
//
//   tovrel_bench_floor DIR             loads DIR/index.html
//   tovrel_bench_floor DIR --channel   also offers one object on Qt's web
//                                      channel, whose slot answers the user name:
//                                      the engine's bare round trip to C++
#include <QApplication>
#include <QFile>
#include <QObject>
#include <QUrl>
#include <QWebChannel>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineView>

class Floor : public QObject {
  Q_OBJECT
 public slots:
  QString username() const { return qEnvironmentVariable("USERNAME"); }
};

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  QApplication app(argc, argv);
  QWebEngineView view;
  view.resize(1180, 760);

  Floor floor;
  if (argc > 2 && QByteArray(argv[2]) == "--channel") {
    QFile client(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
    client.open(QIODevice::ReadOnly);
    QWebEngineScript script;
    script.setSourceCode(QString::fromUtf8(client.readAll()));
    script.setInjectionPoint(QWebEngineScript::DocumentCreation);
    script.setWorldId(QWebEngineScript::MainWorld);
    view.page()->scripts().insert(script);
    auto* channel = new QWebChannel(view.page());
    channel->registerObject(QStringLiteral("floor"), &floor);
    view.page()->setWebChannel(channel, QWebEngineScript::MainWorld);
  }

  view.load(QUrl::fromLocalFile(QString::fromLocal8Bit(argv[1]) + QStringLiteral("/index.html")));
  view.show();
  return app.exec();
}

#include "floor.moc"
