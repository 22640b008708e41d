#pragma once
// The window `main`: a fixed 380 x 560 window holding the page. Closing it
// only hides it; it lives until the application ends.

#include <QWebEnginePage>
#include <QWidget>

class QWebEngineView;

namespace corvane::shell {

// The page's own rules: it never navigates away from itself, never opens
// windows, and asks window.confirm() through a dialog of the application.
class CorvanePage final : public QWebEnginePage {
  Q_OBJECT

 public:
  using QWebEnginePage::QWebEnginePage;

 protected:
  bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool is_main_frame) override;
  QWebEnginePage* createWindow(WebWindowType type) override;
  bool javaScriptConfirm(const QUrl& origin, const QString& message) override;

 private:
  QWidget* window() const;
};

class MainWindow final : public QWidget {
  Q_OBJECT

 public:
  // Created hidden and centred on the primary screen; the page starts loading.
  MainWindow(QWebEnginePage* page, QWidget* parent = nullptr);

  // Shows the window, brings it to the front and gives it focus.
  void show_and_focus();
  // Hides it when shown; otherwise shows and focuses it.
  void toggle();

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  QWebEngineView* view_;
};

}  // namespace corvane::shell
