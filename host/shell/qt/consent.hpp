#pragma once
// What a page may capture. The embedded page gets the microphone without a
// question and the screen only when the user says yes; every other request,
// and every request of another page, is refused.

class QWebEnginePage;
class QWidget;

namespace tovrel::shell::qt {

// Answers each of the page's permission requests from now on. The question
// about the screen is asked over the given window.
void answer_permission_requests(QWebEnginePage* page, QWidget* question_parent);

}  // namespace tovrel::shell::qt
