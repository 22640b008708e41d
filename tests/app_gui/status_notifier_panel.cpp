// A desktop panel's side of the StatusNotifierItem protocol, as small as it
// can be, for the GUI tests. On the session bus of DBUS_SESSION_BUS_ADDRESS:
//
//   status_notifier_panel serve
//       is org.kde.StatusNotifierWatcher with a host registered, as a panel
//       is: prints "watching", then "SERVICE PATH" for every item that
//       registers, until it is ended;
//   status_notifier_panel show SERVICE PATH
//       prints the item's tooltip and menu as one line of JSON:
//       {"tooltip":{"title":..,"text":..},"menu":["Label",..]};
//   status_notifier_panel activate SERVICE PATH
//       clicks the item, as a panel does on a left click;
//   status_notifier_panel choose SERVICE PATH LABEL
//       clicks the menu entry LABEL, as a panel does when it is chosen.
//
// Exit status 0 when done; 1 with a line on standard error when the bus or
// the item did not answer, 2 on a wrong command line.

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QObject>
#include <QStringList>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace {

constexpr int kCallTimeoutMs = 5000;
const QString kItemInterface = QStringLiteral("org.kde.StatusNotifierItem");
const QString kMenuInterface = QStringLiteral("com.canonical.dbusmenu");

void say(const QString& line) {
  std::printf("%s\n", line.toUtf8().constData());
  std::fflush(stdout);
}

[[noreturn]] void fail(const QString& why) {
  std::fprintf(stderr, "status_notifier_panel: %s\n", why.toUtf8().constData());
  std::exit(1);
}

class Watcher final : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
  Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ items)
  Q_PROPERTY(bool IsStatusNotifierHostRegistered READ host_registered)
  Q_PROPERTY(int ProtocolVersion READ protocol_version)

 public:
  QStringList items() const { return items_; }
  bool host_registered() const { return true; }
  int protocol_version() const { return 0; }

 public Q_SLOTS:
  // An item names its own bus name, or only an object path on the caller's
  // connection.
  void RegisterStatusNotifierItem(const QString& service_or_path, const QDBusMessage& message) {
    QString service = service_or_path;
    QString path = QStringLiteral("/StatusNotifierItem");
    if (service_or_path.startsWith(QLatin1Char('/'))) {
      service = message.service();
      path = service_or_path;
    }
    const QString item = service + path;
    if (!items_.contains(item)) {
      items_.append(item);
      Q_EMIT StatusNotifierItemRegistered(item);
    }
    say(service + QLatin1Char(' ') + path);
  }
  void RegisterStatusNotifierHost(const QString&) {}

 Q_SIGNALS:
  void StatusNotifierItemRegistered(const QString& item);
  void StatusNotifierItemUnregistered(const QString& item);
  void StatusNotifierHostRegistered();
  void StatusNotifierHostUnregistered();

 private:
  QStringList items_;
};

QDBusMessage call(const QDBusMessage& message) {
  const QDBusMessage reply =
      QDBusConnection::sessionBus().call(message, QDBus::Block, kCallTimeoutMs);
  if (reply.type() != QDBusMessage::ReplyMessage) {
    fail(message.member() + QStringLiteral(": ") + reply.errorName() + QStringLiteral(" ") +
         reply.errorMessage());
  }
  return reply;
}

QVariant item_property(const QString& service, const QString& path, const QString& name) {
  QDBusMessage get = QDBusMessage::createMethodCall(
      service, path, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
  get << kItemInterface << name;
  const QDBusMessage reply = call(get);
  if (reply.arguments().isEmpty()) fail(name + QStringLiteral(": an empty answer"));
  return reply.arguments().first().value<QDBusVariant>().variant();
}

// ToolTip is (icon name, icon pixmaps, title, text).
QJsonObject tooltip(const QString& service, const QString& path) {
  const QVariant value = item_property(service, path, QStringLiteral("ToolTip"));
  if (!value.canConvert<QDBusArgument>()) fail(QStringLiteral("ToolTip is not a structure"));
  const QDBusArgument argument = value.value<QDBusArgument>();
  QString icon_name;
  QString title;
  QString text;
  argument.beginStructure();
  argument >> icon_name;
  argument.beginArray();
  while (!argument.atEnd()) {
    int width = 0;
    int height = 0;
    QByteArray pixels;
    argument.beginStructure();
    argument >> width >> height >> pixels;
    argument.endStructure();
  }
  argument.endArray();
  argument >> title >> text;
  argument.endStructure();
  return QJsonObject{{QStringLiteral("title"), title}, {QStringLiteral("text"), text}};
}

struct MenuEntry {
  int id = 0;
  QString label;
};

// A layout node is (id, properties, children as variants of nodes). Shown
// entries with a label, in order, depth first.
void read_layout(const QDBusArgument& node, QList<MenuEntry>& entries) {
  int id = 0;
  QVariantMap properties;
  node.beginStructure();
  node >> id >> properties;
  node.beginArray();
  QList<QDBusArgument> children;
  while (!node.atEnd()) {
    QDBusVariant child;
    node >> child;
    children.append(child.variant().value<QDBusArgument>());
  }
  node.endArray();
  node.endStructure();
  const bool visible = properties.value(QStringLiteral("visible"), true).toBool();
  const QString label = properties.value(QStringLiteral("label")).toString();
  if (id != 0 && visible && !label.isEmpty()) entries.append({id, label});
  for (const QDBusArgument& child : children) read_layout(child, entries);
}

// The menu as a panel shows it: told that it is about to be shown, then read.
QList<MenuEntry> menu(const QString& service, const QString& path) {
  const QString menu_path =
      item_property(service, path, QStringLiteral("Menu")).value<QDBusObjectPath>().path();
  if (menu_path.isEmpty()) fail(QStringLiteral("the item has no menu"));
  QDBusMessage about_to_show = QDBusMessage::createMethodCall(service, menu_path, kMenuInterface,
                                                              QStringLiteral("AboutToShow"));
  about_to_show << 0;
  call(about_to_show);
  QDBusMessage get_layout = QDBusMessage::createMethodCall(service, menu_path, kMenuInterface,
                                                           QStringLiteral("GetLayout"));
  get_layout << 0 << -1 << QStringList();
  const QDBusMessage reply = call(get_layout);
  if (reply.arguments().size() != 2) fail(QStringLiteral("GetLayout: an unexpected answer"));
  QList<MenuEntry> entries;
  read_layout(reply.arguments().at(1).value<QDBusArgument>(), entries);
  return entries;
}

int serve() {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) fail(QStringLiteral("no session bus: ") + bus.lastError().message());
  Watcher watcher;
  if (!bus.registerObject(QStringLiteral("/StatusNotifierWatcher"), &watcher,
                          QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals |
                              QDBusConnection::ExportAllProperties) ||
      !bus.registerService(QStringLiteral("org.kde.StatusNotifierHost-%1").arg(::getpid())) ||
      !bus.registerService(QStringLiteral("org.kde.StatusNotifierWatcher"))) {
    fail(QStringLiteral("cannot be the watcher: ") + bus.lastError().message());
  }
  say(QStringLiteral("watching"));
  return QCoreApplication::exec();
}

int usage() {
  std::fputs(
      "usage: status_notifier_panel serve | show SERVICE PATH | activate SERVICE PATH |"
      " choose SERVICE PATH LABEL\n",
      stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication application(argc, argv);
  const QStringList words = QCoreApplication::arguments().mid(1);
  if (words.value(0) == QLatin1String("serve") && words.size() == 1) return serve();
  if (words.size() < 3) return usage();
  const QString& command = words[0];
  const QString& service = words[1];
  const QString& path = words[2];
  if (!QDBusConnection::sessionBus().isConnected()) fail(QStringLiteral("no session bus"));

  if (command == QLatin1String("show") && words.size() == 3) {
    QJsonArray labels;
    for (const MenuEntry& entry : menu(service, path)) labels.append(entry.label);
    const QJsonObject shown{{QStringLiteral("tooltip"), tooltip(service, path)},
                            {QStringLiteral("menu"), labels}};
    say(QString::fromUtf8(QJsonDocument(shown).toJson(QJsonDocument::Compact)));
    return 0;
  }
  if (command == QLatin1String("activate") && words.size() == 3) {
    QDBusMessage activate =
        QDBusMessage::createMethodCall(service, path, kItemInterface, QStringLiteral("Activate"));
    activate << 0 << 0;
    call(activate);
    return 0;
  }
  if (command == QLatin1String("choose") && words.size() == 4) {
    for (const MenuEntry& entry : menu(service, path)) {
      if (entry.label != words[3]) continue;
      const QString menu_path =
          item_property(service, path, QStringLiteral("Menu")).value<QDBusObjectPath>().path();
      QDBusMessage event = QDBusMessage::createMethodCall(service, menu_path, kMenuInterface,
                                                          QStringLiteral("Event"));
      event << entry.id << QStringLiteral("clicked") << QVariant::fromValue(QDBusVariant(0)) << 0u;
      // Sent without waiting for an answer, as panels do: "Quit" ends the
      // item's process before it could answer. A call to the bus itself
      // after it returns once the bus has passed the event on.
      if (!QDBusConnection::sessionBus().send(event)) fail(QStringLiteral("Event: not sent"));
      call(QDBusMessage::createMethodCall(
          QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
          QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetId")));
      return 0;
    }
    fail(QStringLiteral("no menu entry ") + words[3]);
  }
  return usage();
}

#include "status_notifier_panel.moc"
