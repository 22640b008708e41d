#pragma once
// The tray icon: a released left click toggles the window, the right button
// opens the menu "Open Corvane" / "Quit", and its tooltip tells the status.

#include <QObject>

class QMenu;
class QSystemTrayIcon;

namespace corvane::shell {

class MainWindow;

class Tray final : public QObject {
  Q_OBJECT

 public:
  Tray(MainWindow* window, QObject* parent = nullptr);
  ~Tray() override;

  void set_tooltip(const QString& text);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void on_activated(int reason);

  MainWindow* window_;
  QMenu* menu_;
  QSystemTrayIcon* icon_;
};

}  // namespace corvane::shell
