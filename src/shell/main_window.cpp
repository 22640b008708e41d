#include "shell/main_window.hpp"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QMessageBox>
#include <QScreen>
#include <QVBoxLayout>
#include <QWebEngineView>

#include "shell/engine_settings.hpp"

namespace corvane::shell {

bool CorvanePage::acceptNavigationRequest(const QUrl& url, NavigationType, bool is_main_frame) {
  // The page is the only content: its own files load, everything else is
  // refused (links to the web go through open_url instead).
  return is_main_frame && url.scheme() == QLatin1String(kPageScheme) &&
         url.host() == QLatin1String(kPageHost);
}

QWebEnginePage* CorvanePage::createWindow(WebWindowType) {
  return nullptr;
}

QWidget* CorvanePage::window() const {
  QWebEngineView* view = QWebEngineView::forPage(this);
  return view ? view->window() : nullptr;
}

bool CorvanePage::javaScriptConfirm(const QUrl&, const QString& message) {
  // Only the main window is blocked while the question is open; the tray and
  // the rest of the application go on.
  QMessageBox box(QMessageBox::Question, QStringLiteral("Corvane"), message,
                  QMessageBox::Ok | QMessageBox::Cancel, window());
  box.setTextFormat(Qt::PlainText);  // the page's words, never markup
  box.setDefaultButton(QMessageBox::Ok);
  box.setEscapeButton(QMessageBox::Cancel);
  box.setWindowModality(Qt::WindowModal);
  return box.exec() == QMessageBox::Ok;
}

MainWindow::MainWindow(QWebEnginePage* page, QWidget* parent)
    : QWidget(parent), view_(new QWebEngineView(this)) {
  setWindowTitle(QStringLiteral("Corvane"));
  setFixedSize(380, 560);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(view_);
  view_->setContextMenuPolicy(Qt::NoContextMenu);
  view_->setPage(page);

  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    QRect frame(QPoint(0, 0), size());
    frame.moveCenter(screen->availableGeometry().center());
    move(frame.topLeft());
  }
}

void MainWindow::show_and_focus() {
  setWindowState(windowState() & ~Qt::WindowMinimized);
  show();
  raise();
  activateWindow();
}

void MainWindow::toggle() {
  if (isVisible()) {
    hide();
  } else {
    show_and_focus();
  }
}

void MainWindow::closeEvent(QCloseEvent* event) {
  event->ignore();
  hide();
}

}  // namespace corvane::shell
