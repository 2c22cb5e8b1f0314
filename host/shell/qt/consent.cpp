/*
 * Answers each capture request of a page. Any origin outside the embedded scheme is denied. The
 * embedded page gets audio capture at once and screen capture only after a yes in a question box.
 * Every other feature is denied.
 */
#include "shell/qt/consent.hpp"

#include <QMessageBox>
#include <QPointer>
#include <QUrl>
#include <QWebEnginePage>
#include <QWidget>

#include "shell/qt/page_scheme.hpp"

namespace tovrel::shell::qt {

namespace {

void decide(QWebEnginePage* page, const QUrl& origin, QWebEnginePage::Feature feature, bool grant) {
  page->setFeaturePermission(origin, feature,
                             grant ? QWebEnginePage::PermissionGrantedByUser : QWebEnginePage::PermissionDeniedByUser);
}

// This engine has no picker of its own: the user's say is this question.
void ask_about_screen(QWebEnginePage* page, const QUrl& origin, QWebEnginePage::Feature feature, QWidget* parent) {
  auto* box = new QMessageBox(QMessageBox::Question, QStringLiteral("Tovrel Voice"),
                              QStringLiteral("Показать собеседнику ваш экран?"), QMessageBox::Yes | QMessageBox::No,
                              parent);
  // Sharing the whole screen takes a deliberate yes: a stray Enter or
  // Escape answers no.
  box->setDefaultButton(QMessageBox::No);
  box->setEscapeButton(QMessageBox::No);
  box->setAttribute(Qt::WA_DeleteOnClose);
  // The page may be gone before the user answers; the guard skips the answer then.
  QPointer<QWebEnginePage> guard(page);
  QObject::connect(box, &QMessageBox::finished, page, [guard, origin, feature](int result) {
    if (guard) decide(guard, origin, feature, result == QMessageBox::Yes);
  });
  // open returns at once, so the request stays pending until finished fires, and the box deletes
  // itself when closed.
  box->open();
}

void on_request(QWebEnginePage* page, const QUrl& origin, QWebEnginePage::Feature feature, QWidget* parent) {
  if (!is_embedded_page(origin)) {
    decide(page, origin, feature, false);
    return;
  }
  switch (feature) {
    case QWebEnginePage::MediaAudioCapture:
      decide(page, origin, feature, true);
      return;
    case QWebEnginePage::DesktopVideoCapture:
    case QWebEnginePage::DesktopAudioVideoCapture:
      ask_about_screen(page, origin, feature, parent);
      return;
    default:
      decide(page, origin, feature, false);
      return;
  }
}

}  // namespace

void answer_permission_requests(QWebEnginePage* page, QWidget* question_parent) {
  // The window may be destroyed while the page lives; the QPointer then gives a null parent
  // instead of a dangling one.
  QPointer<QWidget> parent(question_parent);
  QObject::connect(page, &QWebEnginePage::featurePermissionRequested, page,
                   [page, parent](const QUrl& origin, QWebEnginePage::Feature feature) {
                     on_request(page, origin, feature, parent);
                   });
}

}  // namespace tovrel::shell::qt
