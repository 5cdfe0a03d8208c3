// SPDX-License-Identifier: MIT
// The window for everyone: what screen readers hear of it, its keys, dialogs
// on a small screen at a large scale, a program started in "/", an output
// that its folder refuses, and the files that wait their turn. Runs headless
// (QT_QPA_PLATFORM=offscreen); CTest runs dialogsFitTheScreen again on a
// 1280 x 800 screen at scale 2 beside a larger one, with no frames told.
#include <sys/stat.h>
#include <unistd.h>

#include <QAccessible>
#include <QDir>
#include <QFileDialog>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QSplitter>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTreeView>
#include <QWindow>
#include <QtTest>
#include <algorithm>
#include <functional>
#include <memory>

#include "archive/folder_archive.h"
#include "tests/ui/form_support.h"
#include "tests/ui/modal_driver.h"
#include "ui/application.h"
#include "ui/help.h"
#include "ui/operation.h"
#include "ui/toolkit.h"
#include "ui/zep_form.h"

using hfm::testing::About;
using hfm::testing::AsFileDialog;
using hfm::testing::Cancel;
using hfm::testing::Caption;
using hfm::testing::Choose;
using hfm::testing::CodecMessage;
using hfm::testing::Gate;
using hfm::testing::kWorkTimeout;
using hfm::testing::ModalDriver;
using hfm::testing::Press;
using hfm::testing::Prose;
using hfm::testing::ReadFile;
using hfm::testing::WriteFile;

namespace {

// The paths, below `node`, of the accessible nodes that have no name.
void Unnamed(QAccessibleInterface* node, const QString& path, QStringList* found) {
  // Walks the accessible tree depth first. Only the nodes below the one given are judged, so the
  // caller has to check the name of its starting node itself.
  for (int i = 0; i < node->childCount(); ++i) {
    QAccessibleInterface* child = node->child(i);
    if (child == nullptr) continue;
    // The path is built from class names, as in "/QWidget/QLabel", so a failure tells where the
    // nameless control sits. Each child must have a QObject behind it.
    const QString where = path + u'/' + child->object()->metaObject()->className();
    // A name made of blanks alone counts as missing, since a screen reader would have nothing to
    // say for it.
    if (child->text(QAccessible::Name).trimmed().isEmpty()) *found << where;
    // The walk goes on below a nameless node too, so one run collects the whole list and not just
    // the topmost gap.
    Unnamed(child, where, found);
  }
}

// Runs `undo` when it goes out of scope, also after a failed check.
class Finally {
 public:
  // The function given must not be empty: the destructor calls it without a check. Nor should the
  // object be copied, for each copy would run the undo once more.
  explicit Finally(std::function<void()> undo) : undo_(std::move(undo)) {}
  // QVERIFY, QCOMPARE and QSKIP leave a test function with a plain return, so an undo written as
  // its last statement would be passed over. The destructor runs on those ways out as well.
  ~Finally() { undo_(); }

 private:
  std::function<void()> undo_;
};

// Why a file dialog, as laid out, would cut what it lists, or empty: the
// places list must show "Ordinateur" and the name column a plain file name
// whole, however narrow the screen made the dialog.
QString CutShort(QFileDialog* dialog) {
  // Both names are those that Qt's own file dialog gives its parts. A native dialog has no such
  // children, and then the search yields null.
  auto* places = dialog->findChild<QSplitter*>(QStringLiteral("splitter"));
  auto* details = dialog->findChild<QTreeView*>(QStringLiteral("treeView"));
  if (places == nullptr || details == nullptr) return QStringLiteral("no places list or details");
  const QFontMetrics metrics(details->font());
  // An item view has no valid icon size until one is set; 16 pixels are then assumed.
  const int icon = details->iconSize().isValid() ? details->iconSize().width() : 16;
  // With an empty list of sizes this gives 0, which the check below reports as a places list that
  // is too narrow. With a 16 pixel icon the list needs the width of the text plus 40 pixels, the
  // name column its text plus 32.
  const int place = places->sizes().value(0);
  const int name = details->header()->sectionSize(0);
  // An icon, the text and the view's margins.
  if (place < icon + metrics.horizontalAdvance(QStringLiteral("Ordinateur")) + 24) {
    return QStringLiteral("places list %1 px wide").arg(place);
  }
  if (name < icon + metrics.horizontalAdvance(QStringLiteral("rapport annuel.txt")) + 16) {
    return QStringLiteral("name column %1 px wide").arg(name);
  }
  // An empty string means that nothing is cut, so a caller can test the result with isEmpty() and
  // print it otherwise.
  return {};
}

// Closes whatever dialog it is given as Escape would.
void Dismiss(QWidget* modal) {
  // A QFileDialog is also a QDialog, so it has to be tested for first or it would never reach
  // Cancel. A widget that is neither is left open.
  if (qobject_cast<QFileDialog*>(modal) != nullptr) {
    Cancel(modal);
  } else if (auto* dialog = qobject_cast<QDialog*>(modal)) {
    dialog->reject();
  }
}

}  // namespace

// Qt Test runs each private slot as a test, once per row of the slot of the same name ending in
// _data, with init() before and cleanup() after every row. Each row therefore has a new window and
// an empty folder of its own. Tests that need the window at work install a Gate in its operation,
// wait for Reached(), look, and then let the work go on. Tests that expect dialogs queue their
// answers in a ModalDriver before causing them.
class TestFormAccess : public QObject {
  Q_OBJECT

 private slots:
  void init();
  void cleanup();

  void everyControlIsNamed_data();
  void everyControlIsNamed();
  void controlNames_data();
  void controlNames();
  void screenReadersHearTheWork();

  void shortcutsStartTheirCommands_data();
  void shortcutsStartTheirCommands();

  void dialogsFitTheScreen_data();
  void dialogsFitTheScreen();

  void firstFolder_data();
  void firstFolder();

  void writesElsewhereWhenBesideIsRefused_data();
  void writesElsewhereWhenBesideIsRefused();

  void waitingFilesAreCounted_data();
  void waitingFilesAreCounted();

  void menuCommandsHoldForEveryFile_data();
  void menuCommandsHoldForEveryFile();

 private:
  template <typename T>
  T* Control(const char* name) {
    // Searches the whole tree below the window by object name and type. It gives null when either
    // does not match, and the helpers below use the result without a check.
    return form_->findChild<T*>(QString::fromLatin1(name));
  }
  QPushButton* Button(const char* name) { return Control<QPushButton>(name); }
  QPlainTextEdit* Log() { return Control<QPlainTextEdit>("ZEPRichEdit"); }
  // An empty log gives one empty line here, not an empty list, because split() keeps the empty
  // part.
  QStringList LogLines() { return Log()->toPlainText().split(u'\n'); }
  // Only builds the path; nothing is created there.
  QString InDir(const QString& name) const { return dir_->filePath(name); }
  // The operation is found by its type among the window's children, so the tests need no accessor
  // for it in the form.
  hfm::ui::Operation* Work() { return form_->findChild<hfm::ui::Operation*>(); }
  bool Idle() { return !form_->Working(); }

  std::unique_ptr<TZEPForm> form_;
  std::unique_ptr<QTemporaryDir> dir_;
};

void TestFormAccess::init() {
  // The folder comes before the window, and its validity is checked, because nearly all the tests
  // put their files there through InDir().
  dir_ = std::make_unique<QTemporaryDir>();
  QVERIFY(dir_->isValid());
  form_ = std::make_unique<TZEPForm>();
  form_->show();
  // Sizes, visibility and the native window handle are only worth reading once the window is on
  // the screen.
  QVERIFY(QTest::qWaitForWindowExposed(form_.get()));
}

void TestFormAccess::cleanup() {
  // The window is destroyed before the folder, so the files it was given are still there as long
  // as it exists.
  form_.reset();
  dir_.reset();
  // A dialog that a test left open is caught here, in the row that caused it, and does not disturb
  // the next one.
  QVERIFY(QApplication::activeModalWidget() == nullptr);
  // Widgets given to deleteLater() go only when events are processed, hence the repeated check in
  // place of a single one.
  QTRY_VERIFY(QApplication::topLevelWidgets().isEmpty());
}

void TestFormAccess::everyControlIsNamed_data() {
  QTest::addColumn<bool>("busy");
  QTest::newRow("idle") << false;
  QTest::newRow("busy, files waiting") << true;
}

void TestFormAccess::everyControlIsNamed() {
  QFETCH(bool, busy);
  Gate gate;
  if (busy) {
    // The gate has to be in place before the files are opened, otherwise the work could be over
    // before the window is looked at.
    gate.Install(Work());
    // Two files are needed: the first is held at the gate while the second waits, so the controls
    // for waiting files are in use during the walk.
    for (const char* name : {"un.txt", "deux.txt"}) WriteFile(InDir(name), Prose(20000));
    form_->OpenFiles({InDir("un.txt"), InDir("deux.txt")});
    QTRY_VERIFY_WITH_TIMEOUT(gate.Reached(), kWorkTimeout);
  }
  QAccessibleInterface* frame = QAccessible::queryAccessibleInterface(form_.get());
  QVERIFY(frame != nullptr);
  // A frame, not the filler that a plain top-level widget is.
  QCOMPARE(frame->role(), QAccessible::Window);
  QCOMPARE(frame->text(QAccessible::Name),
           QStringLiteral("ZEP, compression et décompression de Huffman"));
  // The state's flags are bit-fields, to which QCOMPARE cannot bind a reference; the cast makes a
  // plain bool of the flag.
  QCOMPARE(bool(frame->state().busy), busy);
  QStringList unnamed;
  Unnamed(frame, QString(), &unnamed);
  QCOMPARE(unnamed, QStringList());
  if (busy) {
    // The held work is released and both files finish before the row ends, so cleanup() does not
    // destroy a window that is still working.
    gate.Open();
    QTRY_VERIFY_WITH_TIMEOUT(Idle(), kWorkTimeout);
  }
}

void TestFormAccess::controlNames_data() {
  // The control is given by object name. Roles are stored as int, a type that Qt Test can keep in
  // a column and print as it is.
  QTest::addColumn<QString>("control");
  QTest::addColumn<int>("role");
  QTest::addColumn<QString>("name");
  QTest::addColumn<QString>("told");  // in its description and tooltip; empty: no tooltip
  QTest::newRow("compress button") << "CompressButton" << int(QAccessible::Button) << "Compression"
                                   << "Ctrl+O ou Alt+C. F1 ouvre l'aide.";
  QTest::newRow("decompress button")
      << "DecompressButton" << int(QAccessible::Button) << "Décompression"
      << "Ctrl+Maj+O ou Alt+D. F1 ouvre l'aide.";
  QTest::newRow("path field") << "DisplayLine" << int(QAccessible::EditableText)
                              << "Chemin du fichier"
                              << "F1 ouvre l'aide.";
  QTest::newRow("log") << "ZEPRichEdit" << int(QAccessible::EditableText) << "Journal"
                       << "";
  QTest::newRow("progress bar") << "ProgressBar" << int(QAccessible::ProgressBar) << "Progression"
                                << "";
  // For this row and the next, `told` is only part of the expected text: the checks use
  // contains(), so the words around it may change.
  QTest::newRow("cancel button") << "CancelButton" << int(QAccessible::Button)
                                 << "Annuler l'opération en cours"
                                 << "Échap";
  QTest::newRow("show button") << "ShowButton" << int(QAccessible::Button)
                               << "Afficher dans le dossier"
                               << "gestionnaire de fichiers";
  QTest::newRow("waiting files") << "WaitingLabel" << int(QAccessible::StaticText)
                                 << "Fichiers en attente"
                                 << "";
}

void TestFormAccess::controlNames() {
  QFETCH(QString, control);
  QFETCH(int, role);
  QFETCH(QString, name);
  QFETCH(QString, told);
  // Looked up as a QWidget, since the rows name buttons, fields, a label and a bar alike.
  auto* widget = form_->findChild<QWidget*>(control);
  QVERIFY(widget != nullptr);
  QAccessibleInterface* node = QAccessible::queryAccessibleInterface(widget);
  QVERIFY(node != nullptr);
  QCOMPARE(int(node->role()), role);
  QCOMPARE(node->text(QAccessible::Name), name);
  // An empty `told` only skips these two checks. Otherwise the same words must be in the
  // description, for those who hear it, and in the tooltip, for those who see it.
  if (!told.isEmpty()) {
    QVERIFY2(node->text(QAccessible::Description).contains(told),
             qPrintable(node->text(QAccessible::Description)));
    QVERIFY2(widget->toolTip().contains(told), qPrintable(widget->toolTip()));
  }
  // The captions stay as they were.
  QCOMPARE(Button("CompressButton")->text(), QStringLiteral("Compression"));
  QCOMPARE(Button("DecompressButton")->text(), QStringLiteral("Décompression"));
  // The window says where help is before anything has happened.
  QVERIFY(form_->accessibleDescription().contains(QStringLiteral("F1")));
}

void TestFormAccess::screenReadersHearTheWork() {
  // The headless platform has no accessibility bridge, so Qt sends no
  // events here (ui.accessibility hears them over AT-SPI): this reads what
  // a screen reader reads when they come.
  const QString first = InDir("un.txt");
  const QString second = InDir("deux.txt");
  // Two files make one that works and one that waits, which is what the texts checked below are
  // about.
  WriteFile(first, Prose(20000));
  WriteFile(second, Prose(30000));
  // The two interfaces are fetched once and asked again at each stage; their texts and states are
  // read from the widgets at the time of the call.
  QAccessibleInterface* frame = QAccessible::queryAccessibleInterface(form_.get());
  QAccessibleInterface* progress =
      QAccessible::queryAccessibleInterface(Control<QProgressBar>("ProgressBar"));
  QVERIFY(frame != nullptr && progress != nullptr && progress->valueInterface() != nullptr);
  Gate gate;
  gate.Install(Work());
  form_->OpenFiles({first, second});
  QTRY_VERIFY_WITH_TIMEOUT(gate.Reached(), kWorkTimeout);
  // Started: the window tells what and turns busy; the waiting file is told.
  QVERIFY2(frame->text(QAccessible::Description)
               .startsWith(About(first, QStringLiteral("Compression commencée à "))),
           qPrintable(frame->text(QAccessible::Description)));
  QVERIFY(frame->state().busy);
  // The bar must be shown to a screen reader while work goes on, not merely exist.
  QVERIFY(!progress->state().invisible);
  QCOMPARE(QAccessible::queryAccessibleInterface(Control<QLabel>("WaitingLabel"))
               ->text(QAccessible::Description),
           QStringLiteral("1 fichier en attente"));

  gate.Open();
  QTRY_VERIFY_WITH_TIMEOUT(Idle(), kWorkTimeout);
  // Ended: the last result as the log shows it, the progress whole, idle.
  const QStringList lines = LogLines();
  // Three lines for each of the two files. The last one, at index 5, is therefore the second
  // file's result.
  QCOMPARE(lines.size(), 6);
  QCOMPARE(frame->text(QAccessible::Description), lines[5]);
  // The value is read through the accessible interface and not from the bar, since that is where a
  // screen reader gets it.
  QCOMPARE(progress->valueInterface()->currentValue().toInt(), 100);
  QVERIFY(!frame->state().busy);
}

void TestFormAccess::shortcutsStartTheirCommands_data() {
  QTest::addColumn<QString>("keys");
  // The focus varies because a text control may take keys for itself: Ctrl+O and Alt+C must work
  // from the log and from the path field too.
  QTest::addColumn<QString>("focus");   // the control that has the focus
  QTest::addColumn<QString>("opened");  // the dialog's title; empty: the window closes
  const QString compress = QStringLiteral("Choisissez le fichier à compresser");
  const QString decompress = QStringLiteral("Choisissez le fichier à décompresser");
  QTest::newRow("Ctrl+O") << "Ctrl+O"
                          << "CompressButton" << compress;
  QTest::newRow("Ctrl+O in the log") << "Ctrl+O"
                                     << "ZEPRichEdit" << compress;
  QTest::newRow("Alt+C in the path field") << "Alt+C"
                                           << "DisplayLine" << compress;
  QTest::newRow("Ctrl+Shift+O") << "Ctrl+Shift+O"
                                << "CompressButton" << decompress;
  QTest::newRow("Alt+D in the log") << "Alt+D"
                                    << "ZEPRichEdit" << decompress;
  QTest::newRow("F1 in the path field") << "F1"
                                        << "DisplayLine"
                                        << "Aide de ZEP";
  // No title is expected in this row and the next: no dialog may come up, and the window has to
  // close.
  QTest::newRow("Ctrl+Q") << "Ctrl+Q"
                          << "DecompressButton"
                          << "";
  QTest::newRow("Ctrl+W in the log") << "Ctrl+W"
                                     << "ZEPRichEdit"
                                     << "";
}

void TestFormAccess::shortcutsStartTheirCommands() {
  QFETCH(QString, keys);
  QFETCH(QString, focus);
  QFETCH(QString, opened);
  form_->activateWindow();
  // Keyboard focus and window shortcuts depend on the window being active, so the keys are not
  // sent before it is.
  QVERIFY(QTest::qWaitForWindowActive(form_.get()));
  auto* target = form_->findChild<QWidget*>(focus);
  QVERIFY(target != nullptr);
  target->setFocus();
  QString seen;
  ModalDriver driver;
  // The answer is queued before the keys are sent, so it is ready however soon the dialog opens.
  // Rows that close the window queue nothing, and a dialog there would show up in Unexpected().
  if (!opened.isEmpty()) {
    driver.Then([&](QWidget* modal) {
      // The title is kept now because the dialog may be gone by the time the test compares it.
      seen = modal->windowTitle();
      Dismiss(modal);
    });
  }
  QTest::keySequence(target, QKeySequence(keys));
  if (opened.isEmpty()) {
    QTRY_VERIFY(!form_->isVisible());
  } else {
    QTRY_VERIFY(driver.AllDone());
    QCOMPARE(seen, opened);
    // A shortcut that opens a dialog must leave the window itself open once the dialog is
    // dismissed.
    QVERIFY(form_->isVisible());
  }
  QCOMPARE(driver.Unexpected(), QStringList());
  // Nothing typed into the field or the log.
  QCOMPARE(Log()->toPlainText(), QString());
  QCOMPARE(Control<QLineEdit>("DisplayLine")->text(), QString());
}

void TestFormAccess::dialogsFitTheScreen_data() {
  // The value picks the branch below that brings up the dialog. A new row needs a branch of its
  // own there, or the driver waits for a dialog that never comes.
  QTest::addColumn<QString>("dialog");
  QTest::newRow("file dialog") << "file";
  QTest::newRow("folder dialog") << "folder";
  QTest::newRow("help") << "help";
  QTest::newRow("about") << "about";
  QTest::newRow("error box") << "error";
  QTest::newRow("replace question, long path") << "replace";
  QTest::newRow("close question") << "close";
}

void TestFormAccess::dialogsFitTheScreen() {
  QFETCH(QString, dialog);
  // With several screens, the window goes to the smallest, and its
  // dialogs must follow it there.
  const QList<QScreen*> screens = QGuiApplication::screens();
  // Screens are compared by width only, and the first wins a tie. With a single screen the window
  // is there already and the move below is skipped.
  QScreen* screen = *std::min_element(screens.begin(), screens.end(), [](QScreen* a, QScreen* b) {
    return a->availableGeometry().width() < b->availableGeometry().width();
  });
  if (form_->screen() != screen) {
    // The native window exists because init() has shown the form. Both calls are made: one assigns
    // the screen, the other puts the window at that screen's corner.
    form_->windowHandle()->setScreen(screen);
    form_->move(screen->availableGeometry().topLeft());
    QTRY_COMPARE(form_->screen(), screen);
    // As it would have, had it started there.
    form_->FitInto(screen->availableGeometry().size());
  }
  // The available area leaves out panels and docks, so a dialog that reaches under one of them
  // does not count as fitting.
  const QRect room = screen->availableGeometry();
  qInfo("screen %dx%d at %d,%d, scale %g", room.width(), room.height(), room.x(), room.y(),
        screen->devicePixelRatio());
  // Where the window fits, so must its dialogs.
  QVERIFY(room.contains(form_->frameGeometry()));

  QRect seen;
  QScreen* seen_on = nullptr;
  QString cut;
  ModalDriver driver;
  // The measuring is done inside the driver's step, while the dialog is laid out and on the
  // screen; it is dismissed only at the end. The step is queued first because some of the calls
  // below may not return until their dialog is closed.
  driver.Then([&](QWidget* modal) {
    if (auto* files = qobject_cast<QFileDialog*>(modal)) cut = CutShort(files);
    // The frame's rectangle is wanted, title bar included. When it equals the bare geometry, the
    // platform reported no frame and an assumed one is added around it.
    seen = modal->frameGeometry();
    // Where the platform tells of no frame, the window manager's still
    // comes: its title bar must not go past the screen's edge.
    if (seen == modal->geometry()) seen = seen.marginsAdded(hfm::ui::kAssumedFrame);
    seen_on = modal->screen();
    Dismiss(modal);
  });
  // Only the "close" row installs the gate; in the other rows it stays without effect.
  Gate gate;
  if (dialog == u"file") {
    // This dialog is reached through its button, so the form's own way of opening it is measured.
    // The next four are opened by direct calls with the form as parent.
    QTest::mouseClick(Button("CompressButton"), Qt::LeftButton);
  } else if (dialog == u"folder") {
    hfm::ui::ChooseFolder(form_.get(), QStringLiteral("Choisissez un dossier"), dir_->path());
  } else if (dialog == u"help") {
    hfm::ui::ShowHelp(form_.get());
  } else if (dialog == u"about") {
    hfm::ui::ShowAbout(form_.get());
  } else if (dialog == u"error") {
    hfm::ui::MessageDlg(form_.get(), QStringLiteral("Le fichier a une extension incorrecte"));
  } else if (dialog == u"replace") {
    // Qt sizes a message box to its longest word, up to the screen's width.
    const QString folder = InDir(QStringLiteral(
        "Documents de travail/Projets en cours/Rapport annuel de l'association pour le conseil"));
    QVERIFY(QDir().mkpath(folder));
    const QString input = QDir(folder).filePath(QStringLiteral("version définitive relue.txt"));
    WriteFile(input, Prose(10));
    // The output's name is the input's with ".hfm" added. As that file exists already, the form
    // has to ask before replacing it.
    WriteFile(input + QStringLiteral(".hfm"), "ancienne archive");
    form_->OpenFiles({input});
  } else if (dialog == u"close") {
    // The close question is asked only of a window at work, so the work is held at the gate until
    // the question has been answered.
    gate.Install(Work());
    WriteFile(InDir("long.txt"), Prose(20000));
    form_->OpenFiles({InDir("long.txt")});
    QTRY_VERIFY_WITH_TIMEOUT(gate.Reached(), kWorkTimeout);
    // The driver dismisses the question, which means no: close() must then return false and the
    // window stay. The gate opens only afterwards, so the work cannot end first.
    QVERIFY(!form_->close());
    gate.Open();
  }
  QTRY_VERIFY(driver.AllDone());
  // In the "close" row this waits for the released work; where nothing was started it passes at
  // once.
  QTRY_VERIFY_WITH_TIMEOUT(Idle(), kWorkTimeout);
  QCOMPARE(driver.Unexpected(), QStringList());
  QVERIFY2(room.contains(seen), qPrintable(QStringLiteral("%1x%2 at %3,%4")
                                               .arg(seen.width())
                                               .arg(seen.height())
                                               .arg(seen.x())
                                               .arg(seen.y())));
  // Fitting is not enough with several screens: the dialog has to be on the same screen as its
  // window.
  QCOMPARE(seen_on, screen);
  // Narrowed to fit, what the dialog lists is still readable.
  QVERIFY2(cut.isEmpty(), qPrintable(cut));
}

void TestFormAccess::firstFolder_data() {
  QTest::addColumn<QString>("current");  // the process's folder; "@" stands for the test folder
  // True means that the process's folder is of no use as a start. "/" must then lead to the home
  // folder, while "@/documents" must give the folder Qt chooses by itself.
  QTest::addColumn<bool>("home");  // the dialog opens in the user's home; else where Qt's would
  QTest::newRow("root, as the bus starts it") << "/" << true;
  QTest::newRow("unreadable") << "@/fermé" << true;
  QTest::newRow("gone") << "@/disparu" << true;
  QTest::newRow("a folder of the user's") << "@/documents" << false;
}

void TestFormAccess::firstFolder() {
  QFETCH(QString, current);
  QFETCH(bool, home);
  // Mode 0 does not stop root, so the row would prove nothing. The skip comes before anything
  // about the process has been changed.
  if (current.endsWith(u"fermé") && geteuid() == 0) QSKIP("root reads every folder");
  const QString before = QDir::currentPath();
  const QByteArray home_before = qgetenv("HOME");
  // The current folder and HOME belong to the whole process and would reach the next rows. The two
  // saved values are declared before this object, which refers to them, so they outlive it.
  Finally restore([&] {
    QDir::setCurrent(before);
    qputenv("HOME", home_before);
  });
  const QString user_home = InDir("maison");
  QVERIFY(QDir().mkpath(user_home));
  // QDir::homePath() reads HOME on Unix, so the expected home is a known folder inside the test
  // folder.
  qputenv("HOME", QFile::encodeName(user_home));
  current.replace(u'@', dir_->path());
  if (current != u"/") QVERIFY(QDir().mkpath(current));
  QVERIFY(QDir::setCurrent(current));
  // The folder is entered first and closed or removed afterwards. The other order would fail,
  // since a process cannot change into a folder that it may not enter or that is gone, though it
  // can remain in one.
  if (current.endsWith(u"fermé")) QVERIFY(chmod(QFile::encodeName(current).constData(), 0) == 0);
  if (current.endsWith(u"disparu")) QVERIFY(QDir().rmdir(current));

  // Qt's own choice there: the folder, or the last one a dialog visited.
  const QString platform = QFileDialog().directory().absolutePath();
  // The dialog belongs to a window made in that folder.
  form_ = std::make_unique<TZEPForm>();
  // The window that init() made was built in the old folder, which is why another has just taken
  // its place.
  form_->show();
  QString listed;
  ModalDriver driver;
  driver.Then([&](QWidget* modal) {
    QFileDialog* dialog = AsFileDialog(modal);
    // A failed check inside a step returns from the step only. The test function goes on, with the
    // failure already recorded.
    QVERIFY(dialog != nullptr);
    listed = dialog->directory().absolutePath();
    Cancel(modal);
  });
  QTest::mouseClick(Button("CompressButton"), Qt::LeftButton);
  // The rights come back before the checks that follow, as any of these may leave the function and
  // the test folder must still be removable.
  if (current.endsWith(u"fermé")) chmod(QFile::encodeName(current).constData(), 0700);
  QVERIFY(driver.AllDone());
  QCOMPARE(driver.Unexpected(), QStringList());
  QCOMPARE(listed, home ? user_home : platform);
}

void TestFormAccess::writesElsewhereWhenBesideIsRefused_data() {
  // `answers` has one entry per file, so its length also sets how many files the row makes.
  QTest::addColumn<bool>("compress");
  QTest::addColumn<QString>("refusal");      // "medium": read-only file system; "rights": folder
  QTest::addColumn<QStringList>("answers");  // per file: "elsewhere", "Alt+C", "declined"
  // What is worked on: "file"; "folder", compressed; "archive", a folder's
  // restored as the folder, "tar" as its ".tar" file.
  QTest::addColumn<QString>("kind");
  QTest::newRow("compression, read-only medium")
      << true << "medium" << QStringList{"elsewhere"} << "file";
  QTest::newRow("decompression, read-only medium")
      << false << "medium" << QStringList{"elsewhere"} << "file";
  QTest::newRow("compression, declined") << true << "medium" << QStringList{"declined"} << "file";
  QTest::newRow("compression, chosen with Alt+C")
      << true << "medium" << QStringList{"Alt+C"} << "file";
  QTest::newRow("decompression, no right to write")
      << false << "rights" << QStringList{"elsewhere"} << "file";
  QTest::newRow("two files, one folder")
      << true << "medium" << QStringList{"elsewhere", "elsewhere"} << "file";
  QTest::newRow("folder, read-only medium")
      << true << "medium" << QStringList{"elsewhere"} << "folder";
  QTest::newRow("folder archive as the folder, read-only medium")
      << false << "medium" << QStringList{"elsewhere"} << "archive";
  QTest::newRow("folder archive as the folder, no right to write")
      << false << "rights" << QStringList{"elsewhere"} << "archive";
  // The archive question is asked once, not again for the other folder.
  QTest::newRow("folder archive as its tar file, read-only medium")
      << false << "medium" << QStringList{"elsewhere"} << "tar";
}

void TestFormAccess::writesElsewhereWhenBesideIsRefused() {
  QFETCH(bool, compress);
  QFETCH(QString, refusal);
  QFETCH(QStringList, answers);
  QFETCH(QString, kind);
  // True for "folder", "archive" and "tar", the kinds that start from a folder on disk.
  const bool folder = kind != u"file";
  // The files are made in `source`, then seen through `refused`.
  const QString source = InDir("source");
  const QString elsewhere = InDir("ailleurs");
  QVERIFY(QDir().mkpath(source));
  QVERIFY(QDir().mkpath(elsewhere));
  QStringList names;
  QList<QByteArray> contents;
  // Prepares the inputs while `source` is still writable. For two answers the names are "rapport
  // 1.txt" and "rapport 2.txt"; for decompression `names` ends up holding the archives' names, as
  // these are what the form is given.
  for (int i = 0; i < answers.size(); ++i) {
    names << (folder ? QStringLiteral("Album %1").arg(i + 1)
                     : QStringLiteral("rapport %1.txt").arg(i + 1));
    contents << Prose(200 + i);
    if (folder) {
      // A folder of one file.
      const QString tree = QDir(source).filePath(names[i]);
      QVERIFY(QDir().mkpath(tree));
      WriteFile(QDir(tree).filePath(QStringLiteral("page.txt")), contents[i]);
      // When compressing, the folder itself is the input. Otherwise it is packed as "Album
      // 1.tar.hfm" and then removed, so that only the archive is left.
      if (compress) continue;
      const std::string archive =
          QFile::encodeName(tree + QStringLiteral(".tar.hfm")).toStdString();
      QVERIFY(hfm::archive::CompressFolder(QFile::encodeName(tree).toStdString(), archive, {}).ok);
      QVERIFY(QDir(tree).removeRecursively());
      names[i] += QStringLiteral(".tar.hfm");
      continue;
    }
    WriteFile(QDir(source).filePath(names[i]), contents[i]);
    if (!compress) {
      // An empty message means that the codec failed. The plain file is deleted afterwards, so the
      // decompression does not find its output there already.
      QVERIFY(!CodecMessage(true, QDir(source).filePath(names[i]),
                            QDir(source).filePath(names[i] + QStringLiteral(".hfm")))
                   .isEmpty());
      QVERIFY(QFile::remove(QDir(source).filePath(names[i])));
      names[i] += QStringLiteral(".hfm");
    }
  }
  // For "rights" the files are seen through their own folder, made read-only; for "medium" this is
  // replaced by a mount point.
  QString refused = source;
  // Held by pointer because what there is to undo depends on the branch. It runs when the function
  // ends, before cleanup(), so the mount is gone or the rights are back when the test folder is
  // deleted.
  std::unique_ptr<Finally> release;
  if (refusal == u"medium") {
    const QString bindfs = QStandardPaths::findExecutable(QStringLiteral("bindfs"));
    const QString fusermount = QStandardPaths::findExecutable(QStringLiteral("fusermount"));
    if (bindfs.isEmpty() || fusermount.isEmpty()) QSKIP("bindfs or fusermount is missing");
    refused = InDir("lecture seule");
    QVERIFY(QDir().mkpath(refused));
    // Mounts `source` a second time at `refused`, read-only. The files can be read there, but
    // creating one fails as on a read-only medium, and no root rights are needed as long as FUSE
    // works. Any other exit code, or a program that cannot start, skips the row.
    if (QProcess::execute(bindfs, {QStringLiteral("-r"), source, refused}) != 0) {
      QSKIP("bindfs cannot mount here (no FUSE)");
    }
    release = std::make_unique<Finally>([fusermount, refused] {
      QProcess::execute(fusermount, {QStringLiteral("-u"), refused});
    });
  } else {
    if (geteuid() == 0) QSKIP("root writes into every folder");
    // Mode 0555 allows listing and entering the folder but not creating anything in it.
    QVERIFY(chmod(QFile::encodeName(source).constData(), 0555) == 0);
    release =
        std::make_unique<Finally>([source] { chmod(QFile::encodeName(source).constData(), 0755); });
  }
  const QString reason = refusal == u"medium"
                             ? QStringLiteral("système de fichiers en lecture seule")
                             : QStringLiteral("permission refusée");
  const QString home_before = QDir::homePath();
  // The first folder dialog is expected to open in the home folder, so the home is set to a known
  // place and put back at the end.
  qputenv("HOME", QFile::encodeName(InDir("maison")));
  QVERIFY(QDir().mkpath(InDir("maison")));
  Finally restore_home([home_before] { qputenv("HOME", QFile::encodeName(home_before)); });

  QStringList inputs;
  QStringList outputs;
  for (const QString& name : names) {
    // Inputs are full paths below `refused`. Outputs are bare names, because the same name is
    // looked for in the question and then under `elsewhere`.
    inputs << QDir(refused).filePath(name);
    if (compress) {
      outputs << name + (folder ? QStringLiteral(".tar.hfm") : QStringLiteral(".hfm"));
    } else {
      // ".tar.hfm" has 8 characters and ".hfm" has 4: "Album 1.tar.hfm" becomes "Album 1" as an
      // archive and "Album 1.tar" as a tar, and "rapport 1.txt.hfm" becomes "rapport 1.txt".
      outputs << name.chopped(kind == u"archive" ? 8 : 4);
    }
  }
  QStringList questions;
  // Filled once per folder dialog, not per file. It is read below with the file's index, which
  // holds as long as no row has a declined file before an accepted one.
  QStringList folders_shown;
  ModalDriver driver;
  // Queues the answers in the order the dialogs must come for each file: the archive question if
  // there is one, the refusal, then the folder dialog. "two files, one folder" thus queues four
  // steps, a tar row three and the declined row one.
  for (const QString& answer : answers) {
    if (kind == u"archive" || kind == u"tar") {
      driver.Then([kind](QWidget* modal) {
        Press(modal, kind == u"archive" ? QStringLiteral("Restaurer le dossier")
                                        : QStringLiteral("Restaurer le fichier .tar"));
      });
    }
    // The answer is captured by value because the loop has moved on when the step runs. The lists
    // taken by reference live until the function ends.
    driver.Then([&, answer](QWidget* modal) {
      auto* box = qobject_cast<QMessageBox*>(modal);
      QVERIFY(box != nullptr);
      QCOMPARE(box->windowTitle(), QStringLiteral("Écriture impossible"));
      QCOMPARE(Caption(box->defaultButton()), QStringLiteral("Choisir un dossier…"));
      questions << box->text();
      if (answer == u"declined") {
        Press(modal, QStringLiteral("Annuler"));
      } else if (answer == u"Alt+C") {
        // This goes through the keyboard instead of the button, so the mnemonic in the caption is
        // tested too.
        hfm::testing::KeyIn(box, QKeySequence(QStringLiteral("Alt+C")));
      } else {
        Press(modal, QStringLiteral("Choisir un dossier…"));
      }
    });
    // After a refusal that is declined no folder dialog may follow; one that did would be reported
    // as unexpected.
    if (answer == u"declined") continue;
    driver.Then([&](QWidget* modal) {
      QFileDialog* dialog = AsFileDialog(modal);
      QVERIFY(dialog != nullptr);
      QCOMPARE(dialog->fileMode(), QFileDialog::Directory);
      // The starting folder is noted before a choice is made, as choosing changes it.
      folders_shown << dialog->directory().absolutePath();
      Choose(modal, elsewhere);
    });
  }
  form_->OpenFiles(inputs);
  QTRY_VERIFY_WITH_TIMEOUT(Idle(), kWorkTimeout);
  QVERIFY(driver.AllDone());
  QCOMPARE(driver.Unexpected(), QStringList());

  // One question per file, also for two files of the same folder: an earlier choice does not
  // silence the next question.
  QCOMPARE(questions.size(), answers.size());
  const QStringList lines = LogLines();
  // Index of the next log line to be checked. Each attempt takes three lines, so a declined file
  // moves it by 3 and one written elsewhere by 6; "two files, one folder" ends at 12.
  int line = 0;
  for (int i = 0; i < answers.size(); ++i) {
    QVERIFY2(questions[i].contains(QStringLiteral("« %1 »").arg(outputs[i])) &&
                 questions[i].contains(reason),
             qPrintable(questions[i]));
    // The refusal stays in the log, with its reason, then the work done
    // elsewhere under the same name.
    QVERIFY(line + 3 <= lines.size());
    QCOMPARE(
        lines[line + 2],
        About(inputs[i],
              (kind == u"archive" ? QStringLiteral("Création du dossier de sortie impossible (%1)")
                                  : QStringLiteral("Creation du fichier de sortie impossible (%1)"))
                  .arg(reason)));
    line += 3;
    const QString written = QDir(elsewhere).filePath(outputs[i]);
    // Nothing may have been written to the other folder, and no second group of log lines follows.
    if (answers[i] == u"declined") {
      QVERIFY(!QFile::exists(written));
      continue;
    }
    // The first folder dialog opens in the home, the next where the one
    // before chose.
    QCOMPARE(folders_shown[i], i == 0 ? InDir("maison") : elsewhere);
    // Checked before the lines are indexed, so a log that is too short fails the test and does not
    // run past the list's end.
    QVERIFY(line + 3 <= lines.size());
    QVERIFY2(lines[line].startsWith(compress ? QStringLiteral("Compression commencée à ")
                                             : QStringLiteral("Décompression commencée à ")),
             qPrintable(lines[line]));
    if (compress) {
      QVERIFY2(lines[line + 2].startsWith(written + QStringLiteral(" compressé de ")),
               qPrintable(lines[line + 2]));
    }
    // The result is proved by undoing the work: a compressed folder or file is restored to "vérif"
    // in the test folder and compared with what went in. A decompressed one is compared directly,
    // and for a tar only its being a plain file is checked.
    if (kind == u"folder") {
      const std::string restored = QFile::encodeName(InDir("vérif")).toStdString();
      QVERIFY(
          hfm::archive::RestoreFolder(QFile::encodeName(written).toStdString(), restored, {}).ok);
      QCOMPARE(ReadFile(InDir("vérif/page.txt")), contents[i]);
    } else if (kind == u"archive") {
      QCOMPARE(ReadFile(QDir(written).filePath(QStringLiteral("page.txt"))), contents[i]);
    } else if (kind == u"tar") {
      QVERIFY(QFileInfo(written).isFile());
    } else if (compress) {
      QVERIFY(!CodecMessage(false, written, InDir("vérif")).isEmpty());
      QCOMPARE(ReadFile(InDir("vérif")), contents[i]);
    } else {
      QCOMPARE(ReadFile(written), contents[i]);
    }
    line += 3;
  }
  // The log must end where the counting ended, so a line too many is noticed as well.
  QCOMPARE(line, lines.size());
}

void TestFormAccess::waitingFilesAreCounted_data() {
  QTest::addColumn<bool>("cancel");
  QTest::newRow("cancelled with the current one") << true;
  QTest::newRow("worked on in turn") << false;
}

void TestFormAccess::waitingFilesAreCounted() {
  QFETCH(bool, cancel);
  QStringList inputs;
  for (const char* name : {"un.txt", "deux.txt", "trois.txt"}) {
    inputs << InDir(name);
    WriteFile(inputs.last(), Prose(20000));
  }
  auto* waiting = Control<QLabel>("WaitingLabel");
  auto* bar = Control<QProgressBar>("ProgressBar");
  // Taken while nothing waits, as the measure for the two later checks that the bar has the strip
  // to itself.
  const int full_width = bar->width();
  Gate gate;
  gate.Install(Work());
  form_->OpenFiles({inputs[0]});
  QTRY_VERIFY_WITH_TIMEOUT(gate.Reached(), kWorkTimeout);
  // The file being worked on is not counted as waiting, so with one file the label stays hidden.
  QVERIFY(!waiting->isVisible());
  QCOMPARE(bar->width(), full_width);

  // Handed over while the window works, as a second start would.
  form_->OpenFiles({inputs[1]});
  // Checked without waiting: the label has to be up to date by the time OpenFiles() returns.
  QVERIFY(waiting->isVisible());
  QCOMPARE(waiting->text(), QStringLiteral("1 fichier en attente"));
  form_->OpenFiles({inputs[2]});
  QCOMPARE(waiting->text(), QStringLiteral("2 fichiers en attente"));
  QCOMPARE(waiting->accessibleDescription(), waiting->text());
  // The label shows only a number, so the names of the waiting files must be found in its tooltip.
  QVERIFY(waiting->toolTip().contains(QStringLiteral("deux.txt")));
  QVERIFY(waiting->toolTip().contains(QStringLiteral("trois.txt")));
  // Beside the progress bar, in the strip, its text whole.
  QVERIFY(!bar->geometry().intersects(waiting->geometry()));
  QVERIFY(!waiting->geometry().intersects(Button("CancelButton")->geometry()));
  QVERIFY(bar->geometry().right() < waiting->geometry().left());
  QVERIFY(waiting->fontMetrics().horizontalAdvance(waiting->text()) <= waiting->width());
  // Both limits are included, as bottom() is the last row inside the rectangle; the label has 18
  // pixel rows at most.
  QVERIFY(waiting->geometry().top() >= 107 && waiting->geometry().bottom() <= 124);

  if (cancel) {
    // The gate is still closed here, so cancelling has to end work that is being held, without
    // anyone opening the gate first.
    QTest::mouseClick(Button("CancelButton"), Qt::LeftButton);
  } else {
    gate.Open();
  }
  QTRY_VERIFY_WITH_TIMEOUT(Idle(), kWorkTimeout);
  QVERIFY(!waiting->isVisible());
  const QStringList lines = LogLines();
  if (cancel) {
    // The one that ran says so, and each waiting file after it.
    QCOMPARE(lines.size(), 5);
    QCOMPARE(lines[2], About(inputs[0], QStringLiteral("Opération annulée")));
    QCOMPARE(lines[3], About(inputs[1], QStringLiteral("annulé avant son tour")));
    QCOMPARE(lines[4], About(inputs[2], QStringLiteral("annulé avant son tour")));
    // No archive may remain for any of the three, not even a partial one for the file that was
    // running.
    for (const QString& input : inputs) QVERIFY(!QFile::exists(input + QStringLiteral(".hfm")));
  } else {
    // Three files with three lines each.
    QCOMPARE(lines.size(), 9);
    for (const QString& input : inputs) QVERIFY(QFile::exists(input + QStringLiteral(".hfm")));
  }
  // The next work gets the whole strip again.
  gate.Open();
  WriteFile(InDir("quatre.txt"), Prose(20000));
  form_->OpenFiles({InDir("quatre.txt")});
  // Read right after the start, while the new file may still be in work, because it is then that
  // the bar must be back to its full width.
  QCOMPARE(bar->width(), full_width);
  QTRY_VERIFY_WITH_TIMEOUT(Idle(), kWorkTimeout);
}

void TestFormAccess::menuCommandsHoldForEveryFile_data() {
  QTest::addColumn<int>("command");
  // Holds what is new in the folder after the work; the two input files are not listed.
  QTest::addColumn<QStringList>("made");      // outputs beside the three inputs
  QTest::addColumn<QStringList>("refusals");  // the error boxes' texts, in turn
  using Command = hfm::ui::FileCommand;
  // Each input is treated by what it is: the ".hfm" file is decompressed, the plain file
  // compressed and the folder packed.
  QTest::newRow("by name") << int(Command::kByName)
                           << QStringList{"notes.txt", "plan.txt.hfm", "album.tar.hfm"}
                           << QStringList{};
  QTest::newRow("compress, \".hfm\" too")
      << int(Command::kCompress)
      << QStringList{"notes.txt.hfm.hfm", "plan.txt.hfm", "album.tar.hfm"} << QStringList{};
  // The plain file and the folder are both refused, hence the same text twice, while the
  // compressed file is still worked on.
  QTest::newRow("decompress, plain names refused")
      << int(Command::kDecompress) << QStringList{"notes.txt"}
      << QStringList{"Le fichier a une extension incorrecte",
                     "Le fichier a une extension incorrecte"};
}

void TestFormAccess::menuCommandsHoldForEveryFile() {
  QFETCH(int, command);
  QFETCH(QStringList, made);
  QFETCH(QStringList, refusals);
  // A compressed file, a plain one and a folder, as a file manager hands
  // them over.
  const QString packed = InDir("notes.txt.hfm");
  const QString plain = InDir("plan.txt");
  const QString folder = InDir("album");
  WriteFile(InDir("notes.txt"), Prose(300));
  QVERIFY(!CodecMessage(true, InDir("notes.txt"), packed).isEmpty());
  // With the original gone, "notes.txt" can only come from the decompression, and no question
  // about replacing it arises.
  QVERIFY(QFile::remove(InDir("notes.txt")));
  WriteFile(plain, Prose(200));
  QVERIFY(QDir().mkpath(folder));
  WriteFile(QDir(folder).filePath(QStringLiteral("photo.txt")), Prose(100));
  QStringList seen;
  ModalDriver driver;
  // One step per expected box. A row without refusals queues none, so any box there would end up
  // in Unexpected().
  for (int i = 0; i < refusals.size(); ++i) {
    driver.Then([&](QWidget* modal) {
      seen << qobject_cast<QMessageBox*>(modal)->text();
      Dismiss(modal);
    });
  }
  form_->OpenFiles({packed, plain, folder}, hfm::ui::FileCommand(command));
  QTRY_VERIFY_WITH_TIMEOUT(Idle(), kWorkTimeout);
  QVERIFY(driver.AllDone());
  QCOMPARE(driver.Unexpected(), QStringList());
  QCOMPARE(seen, refusals);
  // Lists plain files only, which leaves out the folder "album". The inputs are then taken out by
  // exact name, so "notes.txt.hfm.hfm" stays.
  QStringList outputs = QDir(dir_->path()).entryList(QDir::Files);
  outputs.removeAll(QStringLiteral("notes.txt.hfm"));
  outputs.removeAll(QStringLiteral("plan.txt"));
  // The folder listing comes sorted by name, so the expected names are sorted too:
  // "album.tar.hfm", "notes.txt", "plan.txt.hfm" in the first row.
  made.sort();
  QCOMPARE(outputs, made);
}

int main(int argc, char** argv) {
  // The program's own application class is used in place of QTEST_MAIN, so the form runs under the
  // same set-up as in the program. It is made first and destroyed last, as widgets need an
  // application.
  hfm::ui::Application application(argc, argv);
  TestFormAccess test;
  // The number of failed tests becomes the exit code, so CTest sees 0 only when none failed.
  return QTest::qExec(&test, argc, argv);
}

#include "tst_zep_form_access.moc"
