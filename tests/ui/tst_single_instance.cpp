// SPDX-License-Identifier: MIT
// One window per session: the program started twice on a private session
// bus (CTest runs this under dbus-run-session), the second start handing its
// files to the first and ending, and a file manager's D-Bus call.
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QUrl>
#include <QtTest>
#include <memory>

namespace {

// Checks that a program started twice keeps one process, watching only from outside: the session
// bus name, exit states and the .hfm files that appear in a temporary folder. initTestCase starts
// the first process and keeps it in first_; the tests then send it more files through a second
// process or a direct D-Bus call. cleanupTestCase requires that same process to be still running
// before it stops it, so the tests share one long-lived instance.
constexpr int kTimeout = 60000;  // ms, for a loaded machine
const QString kBusName = QStringLiteral("org.zep.ZEP");

// start() returns before the program is up, so a failed launch shows only in the caller's wait.
// The caller owns the returned process.
QProcess* StartZep(const QString& directory, const QStringList& arguments) {
  auto* zep = new QProcess;
  zep->setWorkingDirectory(directory);
  zep->setProcessChannelMode(QProcess::ForwardedChannels);
  zep->start(QStringLiteral(ZEP_PROGRAM), arguments);
  return zep;
}

bool WindowRuns() {
  return QDBusConnection::sessionBus().interface()->isServiceRegistered(kBusName);
}

}  // namespace

class TestSingleInstance : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase();
  void cleanupTestCase();
  void secondStartHandsOver_data();
  void secondStartHandsOver();
  void fileManagerCallOpens();

 private:
  QString InDir(const QString& name) const { return dir_.filePath(name); }
  // A failed QVERIFY in here returns from the helper only: the calling test is marked failed but
  // runs on.
  void MakeFile(const QString& name) {
    QFile file(InDir(name));
    QVERIFY(file.open(QIODevice::WriteOnly));
    for (int i = 0; i < 1000; ++i)
      file.write("Le codage de Huffman, ligne " + QByteArray::number(i) + "\n");
  }

  // Declared before first_, so on destruction the process goes first and its working folder is
  // removed after it.
  QTemporaryDir dir_;
  std::unique_ptr<QProcess> first_;
};

void TestSingleInstance::initTestCase() {
  QVERIFY2(QDBusConnection::sessionBus().isConnected(), "run under dbus-run-session");
  // If the name were already taken, the start below would itself be a second start and could not
  // serve as the first window.
  QVERIFY(!WindowRuns());
  MakeFile(QStringLiteral("premier.txt"));
  first_.reset(StartZep(dir_.path(), {InDir(QStringLiteral("premier.txt"))}));
  QTRY_VERIFY_WITH_TIMEOUT(WindowRuns(), kTimeout);
  QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(InDir(QStringLiteral("premier.txt.hfm"))), kTimeout);
}

void TestSingleInstance::cleanupTestCase() {
  // The first window served every call and still runs.
  QCOMPARE(first_->state(), QProcess::Running);
  first_->terminate();
  QVERIFY(first_->waitForFinished(kTimeout));
  QTRY_VERIFY_WITH_TIMEOUT(!WindowRuns(), kTimeout);
}

void TestSingleInstance::secondStartHandsOver_data() {
  QTest::addColumn<QStringList>("arguments");  // "@" stands for the test folder
  QTest::addColumn<QStringList>("made");       // files that must appear
  QTest::newRow("two files") << QStringList{"@/un.txt", "@/deux.txt"}
                             << QStringList{"un.txt.hfm", "deux.txt.hfm"};
  QTest::newRow("relative name") << QStringList{"trois.txt"} << QStringList{"trois.txt.hfm"};
  QTest::newRow("no file") << QStringList{} << QStringList{};
  // A file manager's "Compresser avec ZEP" on a name that ends in ".hfm".
  QTest::newRow("compress a .hfm")
      << QStringList{"--compress", "@/cinq.hfm"} << QStringList{"cinq.hfm.hfm"};
}

void TestSingleInstance::secondStartHandsOver() {
  QFETCH(QStringList, arguments);
  QFETCH(QStringList, made);
  for (QString& argument : arguments) {
    if (argument.startsWith(u"--")) continue;
    argument.replace(u'@', dir_.path());
    MakeFile(QFileInfo(argument).fileName());
  }
  std::unique_ptr<QProcess> second(StartZep(dir_.path(), arguments));
  // It ends by itself, its files given away.
  QVERIFY(second->waitForFinished(kTimeout));
  QCOMPARE(second->exitStatus(), QProcess::NormalExit);
  QCOMPARE(second->exitCode(), 0);
  for (const QString& name : made) {
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(InDir(name)).size() > 0, kTimeout);
  }
  QCOMPARE(first_->state(), QProcess::Running);
}

void TestSingleInstance::fileManagerCallOpens() {
  MakeFile(QStringLiteral("quatre.txt"));
  QDBusMessage call = QDBusMessage::createMethodCall(kBusName, QStringLiteral("/org/zep/ZEP"),
                                                     QStringLiteral("org.freedesktop.Application"),
                                                     QStringLiteral("Open"));
  // Open takes a list of URIs, not plain paths, and a map of platform data, left empty here.
  call << QStringList{QUrl::fromLocalFile(InDir(QStringLiteral("quatre.txt"))).toString()}
       << QVariantMap();
  const QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::Block, kTimeout);
  QCOMPARE(reply.type(), QDBusMessage::ReplyMessage);
  QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(InDir(QStringLiteral("quatre.txt.hfm"))).size() > 0, kTimeout);
}

QTEST_GUILESS_MAIN(TestSingleInstance)

#include "tst_single_instance.moc"
