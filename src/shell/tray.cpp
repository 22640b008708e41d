#include "shell/tray.hpp"

#include <QApplication>
#include <QCoreApplication>
#include <QIcon>
#include <QMenu>
#include <QMouseEvent>
#include <QSystemTrayIcon>
#include <QWidget>

#include <algorithm>

#include "shell/main_window.hpp"

namespace corvane::shell {

Tray::Tray(MainWindow* window, QObject* parent)
    : QObject(parent),
      window_(window),
      menu_(new QMenu()),
      icon_(new QSystemTrayIcon(QIcon(QStringLiteral(":/icons/tray-icon.png")), this)) {
  menu_->addAction(QStringLiteral("Open Corvane"), window_, &MainWindow::show_and_focus);
  // exit(), not quit(): quit() would first ask the window to close, which
  // only hides it, and so the quit would be cancelled.
  menu_->addAction(QStringLiteral("Quit"), this, [] { QCoreApplication::exit(0); });
  icon_->setContextMenu(menu_);
  connect(icon_, &QSystemTrayIcon::activated, this,
          [this](QSystemTrayIcon::ActivationReason reason) { on_activated(reason); });
  icon_->show();

  // Where Qt draws the icon itself (XEmbed, also when a tray host appears
  // later) it reports a click when the button goes down; the release is
  // taken from the icon's own window instead.
  QCoreApplication::instance()->installEventFilter(this);
}

Tray::~Tray() {
  delete menu_;
}

void Tray::set_tooltip(const QString& text) {
  icon_->setToolTip(text);
}

namespace {

bool is_embedded_icon(const QObject* object) {
  return qstrcmp(object->metaObject()->className(), "QSystemTrayIconSys") == 0;
}

bool has_embedded_icon() {
  const auto windows = QApplication::topLevelWidgets();
  return std::any_of(windows.begin(), windows.end(), is_embedded_icon);
}

}  // namespace

void Tray::on_activated(int reason) {
  // A tray host that activates the icon itself (StatusNotifierItem) gives
  // one activation per click; an embedded icon's clicks are handled on
  // release, below.
  if (reason == QSystemTrayIcon::Trigger && !has_embedded_icon()) window_->toggle();
}

bool Tray::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::MouseButtonRelease &&
      static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton && is_embedded_icon(watched)) {
    window_->toggle();
  }
  return QObject::eventFilter(watched, event);
}

}  // namespace corvane::shell
