// SPDX-License-Identifier: MIT
// The main window driven as a user drives it: buttons clicked, the real file
// dialog filled in or cancelled, the real error boxes read and closed, files
// on disk. Runs headless (QT_QPA_PLATFORM=offscreen).
#include <sys/resource.h>
#include <sys/stat.h>

#include <QComboBox>
#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QFile>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QStyle>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QThread>
#include <QTimer>
#include <QtTest>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>

#include "codec/format/header.h"
#include "codec/format/names.h"
#include "codec/format/trailer.h"
#include "codec/huffman.h"
#include "codec/status.h"
#include "tests/ui/form_support.h"
#include "tests/ui/modal_driver.h"
#include "ui/application.h"
#include "ui/arguments.h"
#include "ui/operation.h"
#include "ui/toolkit.h"
#include "ui/zep_form.h"
#include "zep_version.h"

// Allocations from this size on fail with std::bad_alloc: a real
// out-of-memory failure inside the codec (its input buffer), with no hook in
// the program itself.
namespace {
// Size limit read by the replaced operators below on whichever thread allocates, the codec's
// worker included, hence atomic. Relaxed order is enough since the number guards no other data.
// Its start value, the largest size_t, in effect means no limit, and cleanup() puts it back after
// each test.
std::atomic<std::size_t> g_fail_allocations_from{std::numeric_limits<std::size_t>::max()};

// Common body of both operator new forms. With a limit of 256 << 10, a request for 262144 bytes
// throws, while one for 262143 goes on to malloc. The second throw reports a real failure of
// malloc, so callers see the same exception either way.
void* Allocate(std::size_t size) {
  if (size >= g_fail_allocations_from.load(std::memory_order_relaxed)) {
    throw std::bad_alloc();
  }
  // malloc(0) may return null, which would be taken for exhaustion here, and operator new must
  // return a usable pointer even for zero bytes. One byte is asked for instead.
  if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
  throw std::bad_alloc();
}
}  // namespace

// These definitions replace the global operators for the whole test program, so the limit also
// reaches codec code linked into it. Memory taken straight from malloc does not pass through here.
// The blocks come from malloc, so each delete form below must end in free().
void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
// The sized forms are what the compiler may call when it knows the object's size. free() does not
// need the size, so it is ignored.
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t) noexcept { std::free(block); }

// The locale variables as the test was started with.
QByteArray g_lc_all;
// Keeps just whether LC_TIME was set, not its value. main() records it before the application
// object exists, so a later test can tell a variable the user had from one added since.
bool g_lc_time_set = false;

using hfm::testing::About;
using hfm::testing::AsFileDialog;
using hfm::testing::BoxSeen;
using hfm::testing::Cancel;
using hfm::testing::Caption;
using hfm::testing::Choose;
using hfm::testing::CodecMessage;
using hfm::testing::Compressed;
using hfm::testing::Gate;
using hfm::testing::kWorkTimeout;
using hfm::testing::Listed;
using hfm::testing::ModalDriver;
using hfm::testing::Press;
using hfm::testing::Prose;
using hfm::testing::ReadBox;
using hfm::testing::ReadFile;
using hfm::testing::WriteFile;

namespace {

// 8388608 bytes, far above the 256 KiB limit that the out-of-memory test sets while this file is
// compressed.
constexpr std::size_t kBigFile = 8 << 20;

// Accepts any single non-digit as separator, so "2:05:09 PM" and "14.05.09" both match whatever
// the locale. It is not anchored and finds the time inside a longer log line. "14 h 05 min 09 s"
// does not match, as its separators are longer than one character.
const QRegularExpression kTimeOfDay(QStringLiteral("\\d{1,2}\\D\\d{2}\\D\\d{2}"));

// A drop of `files` (local paths) on `target` at `at`, as the desktop
// delivers it; true when accepted.
bool Drop(QWidget* target, const QStringList& files, QPoint at = QPoint(5, 5)) {
  // Both events below point to this object and do not own it, so it has to live until the second
  // one has been delivered. sendEvent() returns after the handler has run, which makes a local
  // variable sufficient.
  QMimeData mime;
  QList<QUrl> urls;
  for (const QString& file : files) urls << QUrl::fromLocalFile(file);
  mime.setUrls(urls);
  QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(target, &enter);
  // Qt sends a drop only to a widget that accepted the drag on entry, so the helper stops here as
  // well. A false result can therefore come from either step.
  if (!enter.isAccepted()) return false;
  QDropEvent drop(QPointF(at), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(target, &drop);
  return drop.isAccepted();
}

}  // namespace

// Receives what the window hands to the desktop's URL handlers.
class UrlCatcher : public QObject {
  Q_OBJECT

 public:
  // URLs in the order they were received, which lets a test check both the target and that it was
  // opened once.
  QList<QUrl> opened;

 public slots:
  // QDesktopServices calls this through its name, given as the string "Open" in
  // showInFolderAfterSuccess(). It has to stay a slot with this name and a QUrl argument, or the
  // call is not delivered and the compiler says nothing.
  void Open(const QUrl& url) { opened << url; }
};

// QtTest runs each private slot as a test and feeds it rows from the slot of the same name ending
// in "_data". The usual pattern is to queue answers in a ModalDriver, start the action, wait for
// Idle(), then compare the log, the path field and the folder. Answers go in before the action
// because a modal window blocks the call that opened it. Tests that must act in the middle of a
// run install a Gate on Work() first.
class TestZepForm : public QObject {
  Q_OBJECT

 private slots:
  // init() and cleanup() are names that QtTest knows: they run around every test function, and
  // around every data row of it, so no window or folder is shared between rows.
  void init();
  void cleanup();

  void controlGeometry_data();
  void controlGeometry();
  void windowIsFixedWithCaptions();
  void textsFitTheirRectangles_data();
  void textsFitTheirRectangles();
  void iconIsSixteenColourAndOpaque();

  void dialogSettings_data();
  void dialogSettings();
  void dialogListsByPattern();
  void dialogShowsSizesDatesAndKindsInFrench();
  void fitsSmallScreens_data();
  void fitsSmallScreens();

  void compressionThenDecompression();
  void cancelChangesNothing_data();
  void cancelChangesNothing();
  void refusedNames_data();
  void refusedNames();
  void codecFailureLogsThreeLines_data();
  void codecFailureLogsThreeLines();
  void failureReasonFollowsOneBlank();

  void longOperationLeavesWindowAnswering();
  void cancelStopsTheOperation_data();
  void cancelStopsTheOperation();
  void closeWhileWorking_data();
  void closeWhileWorking();
  void replaceQuestion_data();
  void replaceQuestion();
  void handedOverFilesAreAskedAbout();
  void mixedRunNamesEveryFile();
  void showInFolderAfterSuccess();
  void droppedFilesRunInTurn_data();
  void droppedFilesRunInTurn();
  void droppedNameRefused();
  void textDropsStayText();
  void enterPressesFocusedButton_data();
  void enterPressesFocusedButton();
  void desktopIconsAreTransparentAround_data();
  void desktopIconsAreTransparentAround();

  void folderGoesIntoOneArchiveAndComesBack();
  void archiveQuestion_data();
  void archiveQuestion();
  void existingFolderIsReplacedWhole_data();
  void existingFolderIsReplacedWhole();
  void folderCancelLeavesNothing_data();
  void folderCancelLeavesNothing();

  void exceptionFromHandlerShowsBoxAndLoopGoesOn();
  void escapingExceptionsAreShown_data();
  void escapingExceptionsAreShown();

  void helpAndAbout_data();
  void helpAndAbout();
  void parseArguments_data();
  void parseArguments();
  void parseFileCommands_data();
  void parseFileCommands();
  void commandLineWithoutDisplay_data();
  void commandLineWithoutDisplay();

  void timeToStr_data();
  void timeToStr();
  void timeToStrDropsTimeZoneInEveryLocale();

 private:
  // Finds a child at any depth by its object name, looked up anew on each call. The names are thus
  // a contract between the window and these tests: renaming a control gives null here, which most
  // callers use without a check.
  template <typename T>
  T* Control(const char* name) {
    return form_->findChild<T*>(QString::fromLatin1(name));
  }
  QPushButton* Button(const char* name) { return Control<QPushButton>(name); }
  QLineEdit* DisplayLine() { return Control<QLineEdit>("DisplayLine"); }
  QPlainTextEdit* Log() { return Control<QPlainTextEdit>("ZEPRichEdit"); }
  QStringList LogLines() { return Log()->toPlainText().split(u'\n'); }
  QString InDir(const QString& name) const { return dir_->filePath(name); }
  // Looks the operation up by type alone, since it has no name here. Gates and signal spies must
  // be attached to it before the run that they watch is started.
  hfm::ui::Operation* Work() { return form_->findChild<hfm::ui::Operation*>(); }
  // The end condition of most waits. QTRY_VERIFY_WITH_TIMEOUT keeps processing events between two
  // looks at it, so what the worker reports can reach the window while the test waits.
  bool Idle() { return !form_->Working(); }
  // Files in the test folder whose names start with a dot: temporary files
  // an operation left behind.
  QStringList DotFiles() const {
    // QDir leaves out names with a leading dot unless QDir::Hidden is given, and this list is
    // about exactly those. Without that flag it would be empty whatever had been left behind.
    return QDir(dir_->path())
        .entryList(QDir::Files | QDir::Hidden | QDir::System)
        .filter(QRegularExpression(QStringLiteral("^\\.")));
  }
  // Whether log line `line` is shown as an error: bold, in a red.
  bool ShownAsError(int line) {
    const QTextBlock block = Log()->document()->findBlockByNumber(line);
    // An empty line is a valid block without any fragment, and reading its first fragment would go
    // past the end. It counts as not an error.
    if (!block.isValid() || block.begin().atEnd()) return false;
    const QTextCharFormat format = block.begin().fragment().charFormat();
    const QColor colour = format.foreground().color();
    // A text without a colour of its own has no foreground brush, so the style is tested first.
    // Red must be more than twice green and twice blue: (200, 40, 40) passes, black fails since 0
    // is not greater than 0. The exact shade may therefore vary with the theme.
    return format.foreground().style() != Qt::NoBrush && format.fontWeight() == QFont::Bold &&
           colour.red() > 2 * colour.green() && colour.red() > 2 * colour.blue();
  }

  // Entries of the test folder whose names start with a dot, folders too:
  // what a folder's operation left behind.
  QStringList DotEntries() const {
    // Unlike DotFiles(), this includes folders, so "." and ".." would match the leading-dot filter
    // in every case. NoDotAndDotDot takes them out and lets an empty list mean that nothing was
    // left.
    return QDir(dir_->path())
        .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)
        .filter(QRegularExpression(QStringLiteral("^\\.")));
  }
  // A folder as a user's: a sub-folder, an empty one, an accented name, a
  // link and a FIFO, which the archive leaves out.
  void MakeFolder(const QString& path) {
    // Builds five entries that an archive keeps (sous, sous/a.txt, vide, été.txt, lien) and one
    // FIFO that it does not. Tests count on this set: adding an entry changes the number of
    // elements expected after a restoration.
    QVERIFY(QDir().mkpath(path + QStringLiteral("/sous")));
    QVERIFY(QDir().mkpath(path + QStringLiteral("/vide")));
    WriteFile(path + QStringLiteral("/sous/a.txt"), Prose(200));
    WriteFile(path + QStringLiteral("/été.txt"), "été\n");
    // The target is relative to the link's own folder, so the link still resolves after the tree
    // is copied or restored elsewhere. An absolute target would keep pointing to the first tree.
    QVERIFY(QFile::link(QStringLiteral("sous/a.txt"), path + QStringLiteral("/lien")));
    // Qt has no call to make a FIFO. encodeName() gives the path in the bytes that the file system
    // uses, as the POSIX function needs.
    QCOMPARE(mkfifo(QFile::encodeName(path + QStringLiteral("/tube")).constData(), 0644), 0);
  }
  // Whether `restored` holds what `original` held, as diff -r sees it.
  static bool SameTree(const QString& original, const QString& restored) {
    // diff exits with 0 when it finds no difference, 1 for a difference and 2 for trouble, while
    // execute() gives a negative value if diff cannot be started. Each of the others counts as not
    // the same. With --no-dereference links are compared by their targets. Times and permissions
    // are not compared.
    return QProcess::execute(
               QStringLiteral("diff"),
               {QStringLiteral("-r"), QStringLiteral("--no-dereference"), original, restored}) == 0;
  }
  // Copies `from` to `to` as cp -a does.
  static bool Copy(const QString& from, const QString& to) {
    // With -a, links stay links and a FIFO is made anew rather than read, which would block. `to`
    // must not exist yet: cp would put the copy inside an existing folder.
    return QProcess::execute(QStringLiteral("cp"), {QStringLiteral("-a"), from, to}) == 0;
  }

  // Seeds the path field and the log, as an earlier command would leave them.
  void SeedState() {
    // Three recognisable lines and a path that no test uses make it visible whether a command left
    // the fields alone, cleared them or added to them.
    DisplayLine()->setText(QStringLiteral("/avant/commande.txt"));
    Log()->setPlainText(QStringLiteral("ligne 1\nligne 2\nligne 3"));
  }

  // Rebuilt by init() and released by cleanup() in a chosen order, the window before the folder.
  // Between two tests both pointers are null.
  std::unique_ptr<TZEPForm> form_;
  std::unique_ptr<QTemporaryDir> dir_;
};

void TestZepForm::init() {
  // QTemporaryDir removes the folder and its content when destroyed, so files made by a test need
  // no clean-up of their own.
  dir_ = std::make_unique<QTemporaryDir>();
  QVERIFY(dir_->isValid());
  form_ = std::make_unique<TZEPForm>();
  form_->show();
  // Visibility, focus and mouse clicks are checked right away by the tests, so the window has to
  // be on screen before the first of them starts.
  QVERIFY(QTest::qWaitForWindowExposed(form_.get()));
}

void TestZepForm::cleanup() {
  // Comes first because a failed check can leave a test early, with the limit still in force.
  // Everything after it, the next test included, would then run short of memory.
  g_fail_allocations_from = std::numeric_limits<std::size_t>::max();
  // The window goes before its folder, so nothing in it still works on files that are being
  // removed.
  form_.reset();
  dir_.reset();
  QVERIFY(QApplication::activeModalWidget() == nullptr);
  // Looks at hidden windows too, so a dialog that outlives its form makes the test fail. The retry
  // leaves time for windows that are deleted later, from the event loop.
  QTRY_VERIFY(QApplication::topLevelWidgets().isEmpty());
}

void TestZepForm::controlGeometry_data() {
  QTest::addColumn<QString>("name");
  QTest::addColumn<QRect>("rect");
  // Position among the controls that take the focus, counted from 0 at the compression button.
  QTest::addColumn<int>("tabPosition");
  QTest::newRow("compress button") << "CompressButton" << QRect(24, 24, 177, 41) << 0;
  QTest::newRow("decompress button") << "DecompressButton" << QRect(472, 24, 161, 41) << 1;
  QTest::newRow("log") << "ZEPRichEdit" << QRect(24, 128, 609, 145) << 2;
  QTest::newRow("path field") << "DisplayLine" << QRect(24, 86, 609, 21) << 3;
}

void TestZepForm::controlGeometry() {
  QFETCH(QString, name);
  QFETCH(QRect, rect);
  QFETCH(int, tabPosition);
  auto* control = form_->findChild<QWidget*>(name);
  QVERIFY(control != nullptr);
  QCOMPARE(control->geometry(), rect);

  // The tab chain from the compression button, as Tab walks it.
  QStringList chain;
  // The focus chain is a ring that also holds widgets that cannot take the focus. The walk starts
  // at a known button and ends on coming back to it, and the do loop lets that first button be
  // examined as well.
  QWidget* widget = Button("CompressButton");
  do {
    // Keeps the stops that a user would meet: widgets reached by Tab, visible, and in this window
    // rather than in a dialog that belongs to it. The controls hidden while nothing runs drop out
    // here, which leaves positions 0 to 3.
    if ((widget->focusPolicy() & Qt::TabFocus) && widget->isVisible() &&
        widget->window() == form_.get()) {
      chain << widget->objectName();
    }
    widget = widget->nextInFocusChain();
  } while (widget != Button("CompressButton"));
  // indexOf() gives -1 for a control that Tab does not reach, so that case fails as well as a
  // wrong order does.
  QCOMPARE(chain.indexOf(name), tabPosition);
}

void TestZepForm::windowIsFixedWithCaptions() {
  QCOMPARE(form_->size(), QSize(662, 300));
  // Equal minimum and maximum sizes are what keeps the user from resizing the window, not the size
  // alone.
  QCOMPARE(form_->minimumSize(), QSize(662, 300));
  QCOMPARE(form_->maximumSize(), QSize(662, 300));
  const Qt::WindowFlags flags = form_->windowFlags();
  QVERIFY(!(flags & Qt::WindowMaximizeButtonHint));
  QVERIFY(flags & Qt::WindowMinimizeButtonHint);
  QVERIFY(flags & Qt::WindowSystemMenuHint);
  QVERIFY(form_->windowTitle().contains(QStringLiteral("Huffman")));
  QVERIFY(form_->windowIcon().availableSizes().contains(QSize(32, 32)));

  QCOMPARE(Button("CompressButton")->text(), QStringLiteral("Compression"));
  QCOMPARE(Button("DecompressButton")->text(), QStringLiteral("Décompression"));
  QCOMPARE(DisplayLine()->text(), QString());
  QVERIFY(!DisplayLine()->isReadOnly());
  // One empty line, typed into at will; a vertical scroll bar only.
  QCOMPARE(Log()->toPlainText(), QString());
  QCOMPARE(Log()->blockCount(), 1);
  QVERIFY(!Log()->isReadOnly());
  QCOMPARE(Log()->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
  QCOMPARE(Log()->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
}

void TestZepForm::textsFitTheirRectangles_data() {
  QTest::addColumn<QString>("name");
  QTest::addColumn<QString>("text");
  QTest::newRow("compress caption") << "CompressButton"
                                    << "Compression";
  QTest::newRow("decompress caption") << "DecompressButton"
                                      << "Décompression";
  QTest::newRow("path") << "DisplayLine"
                        << "/home/utilisateur/Documents/été.txt";
  // The longest fixed line, with a 12-hour time stamp.
  QTest::newRow("log line") << "ZEPRichEdit"
                            << "Décompression commencée à 12:59:59 PM";
}

void TestZepForm::textsFitTheirRectangles() {
  QFETCH(QString, name);
  QFETCH(QString, text);
  auto* control = form_->findChild<QWidget*>(name);
  QVERIFY(control != nullptr);
  const QFontMetrics metrics = control->fontMetrics();
  // The frame and margins are asked from the style in use, so the check stays right when the style
  // changes.
  const int frame = control->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, control);
  // The frame is taken off both sides: the path field of 609 by 21 with a frame of 1 leaves 607 by
  // 19.
  QSize room = control->size() - QSize(2 * frame, 2 * frame);
  // A button also keeps its margin around the caption. For the log the first figure is dropped and
  // the viewport used instead, as that already excludes the frame and the scroll bar. Its document
  // margin is then taken off on both sides.
  if (auto* button = qobject_cast<QPushButton*>(control)) {
    const int margin = button->style()->pixelMetric(QStyle::PM_ButtonMargin, nullptr, button);
    room -= QSize(2 * margin, 2 * margin);
  } else if (auto* log = qobject_cast<QPlainTextEdit*>(control)) {
    const int margin = static_cast<int>(log->document()->documentMargin());
    room = log->viewport()->size() - QSize(2 * margin, 2 * margin);
  }
  QVERIFY2(metrics.horizontalAdvance(text) <= room.width(),
           qPrintable(QStringLiteral("%1 px wide, room for %2")
                          .arg(metrics.horizontalAdvance(text))
                          .arg(room.width())));
  QVERIFY2(metrics.height() <= room.height(),
           qPrintable(
               QStringLiteral("%1 px high, room for %2").arg(metrics.height()).arg(room.height())));
}

void TestZepForm::iconIsSixteenColourAndOpaque() {
  QFile file(QStringLiteral(":/icons/zep.ico"));
  QVERIFY(file.open(QIODevice::ReadOnly));
  const QByteArray ico = file.readAll();
  // QByteArray holds plain char, which may be signed: 0x80 would come out negative and spoil both
  // the comparisons and the shifts below.
  const auto byte = [&ico](int at) { return static_cast<quint8>(ico.at(at)); };
  // The icon format stores its numbers with the low byte first.
  const auto word = [&](int at) { return byte(at) | byte(at + 1) << 8; };
  // File header 6, one directory entry 16, bitmap header 40, sixteen palette entries of 4, then
  // the pixels: 32 rows of 16 bytes at two pixels per byte. The mask adds 32 rows of 4 bytes, at
  // one bit per pixel. That makes 766 bytes, so a second image or a deeper one shows at once.
  QCOMPARE(ico.size(), 6 + 16 + 40 + 16 * 4 + 32 * 16 + 32 * 4);
  QCOMPARE(word(2), 1);  // an icon
  QCOMPARE(word(4), 1);  // one image
  QCOMPARE(byte(6), 32);
  QCOMPARE(byte(7), 32);
  QCOMPARE(byte(8), 16);  // colours
  QCOMPARE(word(12), 4);  // bits per pixel
  // The bitmap header starts at 22, after the 6-byte file header and the 16-byte entry. Its depth
  // field is 14 bytes further on and must agree with the depth given in the entry.
  QCOMPARE(word(22 + 14), 4);
  // The standard palette, stored blue, green, red, 0.
  const quint32 standard[16] = {0x000000, 0x800000, 0x008000, 0x808000, 0x000080, 0x800080,
                                0x008080, 0xC0C0C0, 0x808080, 0xFF0000, 0x00FF00, 0xFFFF00,
                                0x0000FF, 0xFF00FF, 0x00FFFF, 0xFFFFFF};
  for (int i = 0; i < 16; ++i) {
    // The palette follows the bitmap header, at 62. Colour 1 is at 66, where the bytes 00 00 80
    // read as blue, green, red give 0x800000.
    const int at = 22 + 40 + 4 * i;
    QCOMPARE(quint32(byte(at + 2) << 16 | byte(at + 1) << 8 | byte(at)), standard[i]);
  }
  // The transparency mask is all zero: every pixel opaque.
  QCOMPARE(ico.right(32 * 4), QByteArray(32 * 4, '\0'));

  // Decodes the same bytes with Qt's own reader, so opacity is checked as it reaches the screen
  // and not just in the stored mask.
  const QImage image = QImage::fromData(ico, "ICO");
  QCOMPARE(image.size(), QSize(32, 32));
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 32; ++x) QCOMPARE(qAlpha(image.pixel(x, y)), 255);
  }
  for (int size : {48, 64, 128}) {
    QCOMPARE(QImage(QStringLiteral(":/icons/zep-%1.png").arg(size)).size(), QSize(size, size));
  }
}

void TestZepForm::dialogSettings_data() {
  QTest::addColumn<QString>("how");
  QTest::addColumn<QString>("title");
  QTest::addColumn<QString>("initialName");
  QTest::newRow("compress button") << "CompressButton"
                                   << "Choisissez le fichier à compresser"
                                   << "*.*";
  QTest::newRow("window background") << "background"
                                     << "Choisissez le fichier à compresser"
                                     << "*.*";
  QTest::newRow("decompress button") << "DecompressButton"
                                     << "Choisissez le fichier à décompresser"
                                     << "*.hfm";
}

void TestZepForm::dialogSettings() {
  QFETCH(QString, how);
  QFETCH(QString, title);
  QFETCH(QString, initialName);
  // Created before the click, because the click does not return until the dialog is closed. The
  // driver's timer fires inside the dialog's own event loop.
  ModalDriver driver;
  // The action runs during the click, so it may refer to the locals of this function. A failed
  // check inside leaves the action alone, not the test. The driver then sees the failure and
  // closes the dialog, so the click can return.
  driver.Then([&](QWidget* modal) {
    QFileDialog* dialog = AsFileDialog(modal);
    QVERIFY(dialog != nullptr);
    QCOMPARE(dialog->windowTitle(), title);
    QCOMPARE(dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->text(), initialName);
    QCOMPARE(dialog->nameFilters(), QStringList{QStringLiteral("Fichiers (*.hfm)")});
    // AnyFile together with AcceptOpen lets a name be accepted although no such file exists. The
    // tests that type an absent file rely on it to get past the dialog.
    QCOMPARE(dialog->fileMode(), QFileDialog::AnyFile);
    QCOMPARE(dialog->acceptMode(), QFileDialog::AcceptOpen);
    // The name box, the type list and the buttons are found as child widgets. A native dialog
    // would not have them.
    QVERIFY(dialog->testOption(QFileDialog::DontUseNativeDialog));
    // Qt's own labels, in French.
    auto* buttons = dialog->findChild<QDialogButtonBox*>();
    // The caption may contain "&" before its underlined letter, which is not part of the visible
    // word.
    QCOMPARE(buttons->button(QDialogButtonBox::Cancel)->text().remove(u'&'),
             QStringLiteral("Annuler"));
    Cancel(modal);
  });
  if (how == u"background") {
    // Between the two buttons, above the path field: the window's own surface.
    QTest::mouseClick(form_.get(), Qt::LeftButton, {}, QPoint(330, 10));
  } else {
    QTest::mouseClick(Button(qPrintable(how)), Qt::LeftButton);
  }
  // Shows that the dialog did open: an action that was not used stays in the queue. The next check
  // shows that no other window came up.
  QVERIFY(driver.AllDone());
  QCOMPARE(driver.Unexpected(), QStringList());
}

void TestZepForm::dialogListsByPattern() {
  for (const char* name : {"a.txt", "b.hfm", "sans_extension"}) {
    WriteFile(InDir(QString::fromLatin1(name)), "x");
  }
  // In sorted order, as Listed() returns the names sorted.
  const QStringList every = {"a.txt", "b.hfm", "sans_extension"};
  ModalDriver driver;
  driver
      .Then([&](QWidget* modal) {
        QFileDialog* dialog = AsFileDialog(modal);
        // A null dialog must stop the action here, as the next statement uses it.
        QVERIFY(dialog != nullptr);
        dialog->setDirectory(dir_->path());
        // "*.*" lists every file, those without a dot included.
        QTRY_COMPARE(Listed(dialog), every);
        // A typed pattern re-filters and the dialog stays open.
        Choose(modal, QStringLiteral("*.txt"));
        QVERIFY(dialog->isVisible());
        // The file model reads folders and applies filters in the background, so the list is
        // compared until it settles rather than once.
        QTRY_COMPARE(Listed(dialog), QStringList{"a.txt"});
        // The typed pattern changes what is listed but not the type shown in the combo box.
        QCOMPARE(dialog->findChild<QComboBox*>(QStringLiteral("fileTypeCombo"))->currentText(),
                 QStringLiteral("Fichiers (*.hfm)"));
        Cancel(modal);
      })
      .Then([&](QWidget* modal) {
        QFileDialog* dialog = AsFileDialog(modal);
        QVERIFY(dialog != nullptr);
        dialog->setDirectory(dir_->path());
        // Also shows that the "*.txt" typed in the dialog before is gone: the second one starts
        // from its own pattern.
        QTRY_COMPARE(Listed(dialog), QStringList{"b.hfm"});
        Cancel(modal);
      });
  // Each click returns when its dialog has closed, so the first queued action serves the
  // compression dialog and the second the decompression dialog.
  QTest::mouseClick(Button("CompressButton"), Qt::LeftButton);
  QTest::mouseClick(Button("DecompressButton"), Qt::LeftButton);
  QVERIFY(driver.AllDone());
  QCOMPARE(driver.Unexpected(), QStringList());
}

void TestZepForm::dialogShowsSizesDatesAndKindsInFrench() {
  // CTest runs this under an English locale.
  const QString file = InDir(QStringLiteral("mesure.txt"));
  // 13742 / 1024 = 13.4199, so two decimals and the French comma give "13,42 Kio". The size was
  // picked so that the rounding and the separator both show.
  WriteFile(file, QByteArray(13742, 'a'));
  const QString folder = InDir(QStringLiteral("Photos"));
  QVERIFY(QDir().mkdir(folder));
  QString size;
  QString date;
  QString kind;
  ModalDriver driver;
  driver.Then([&](QWidget* modal) {
    QFileDialog* dialog = AsFileDialog(modal);
    QVERIFY(dialog != nullptr);
    dialog->setDirectory(dir_->path());
    // The texts are read from the dialog's model, where column 1 is the size, 2 the kind and 3 the
    // date. They are copied out and compared once the dialog is closed.
    auto* model = dialog->findChild<QFileSystemModel*>();
    QVERIFY(model != nullptr);
    // The model fills in its entries after the folder has been opened. A valid index alone is not
    // enough, so the wait also asks for a date that is no longer empty.
    QTRY_VERIFY(model->index(file).isValid() &&
                !model->index(file).siblingAtColumn(3).data().toString().isEmpty());
    size = model->index(file).siblingAtColumn(1).data().toString();
    date = model->index(file).siblingAtColumn(3).data().toString();
    QTRY_VERIFY(model->index(folder).isValid());
    kind = model->index(folder).siblingAtColumn(2).data().toString();
    Cancel(modal);
  });
  QTest::mouseClick(Button("CompressButton"), Qt::LeftButton);
  QVERIFY(driver.AllDone());
  QCOMPARE(size, QStringLiteral("13,42 Kio"));
  // Checks the day/month/year pattern and not a value, since the date is that of the run.
  QVERIFY2(QRegularExpression(QStringLiteral("^\\d{2}/\\d{2}/\\d{4} \\d{2}:\\d{2}$"))
               .match(date)
               .hasMatch(),
           qPrintable(date));
  // Qt's French translation lacks the words of its file icon provider.
  QCOMPARE(kind, QStringLiteral("Dossier"));
  // Programs that the window starts get the user's own settings.
  QCOMPARE(qgetenv("LC_ALL"), g_lc_all);
  // Passes if LC_TIME is absent now or was already there at the start. It fails when the variable
  // has been added in between, which child processes would inherit.
  QVERIFY(!qEnvironmentVariableIsSet("LC_TIME") || g_lc_time_set);
}

void TestZepForm::fitsSmallScreens_data() {
  QTest::addColumn<QSize>("room");
  QTest::newRow("large screen") << QSize(1920, 1040);
  // The smallest room in which the window keeps its size: 662 plus 16 across and 300 plus 48 down,
  // so 678 by 348.
  QTest::newRow("just enough") << QSize(662 + 16, 300 + 48);
  QTest::newRow("1280x800 at scale 2") << QSize(640, 376);
  QTest::newRow("1024x768 at scale 2") << QSize(512, 360);
  // Wide enough but too low, so one short side must be enough to shrink the window.
  QTest::newRow("short") << QSize(800, 280);
}

void TestZepForm::fitsSmallScreens() {
  QFETCH(QSize, room);
  // Uses the same margins as the checks below. For 640 by 376 the height is enough but 640 is less
  // than 678, so the window must shrink.
  const bool fits = room.width() >= 662 + 16 && room.height() >= 300 + 48;
  QMap<QString, QRect> before;
  // Direct children only: the log's viewport and scroll bars lie inside the log and are placed by
  // it, and would count as overlaps below.
  const QList<QWidget*> controls =
      form_->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
  // Taken before FitInto(), so the large-screen rows can show that no control moved at all.
  for (QWidget* control : controls) before[control->objectName()] = control->geometry();
  form_->FitInto(room);
  if (fits) {
    QCOMPARE(form_->size(), QSize(662, 300));
    for (QWidget* control : controls) QCOMPARE(control->geometry(), before[control->objectName()]);
    return;
  }
  // In a room of 512 by 360 the window may be at most 496 by 312, which leaves the 16 and 48
  // pixels.
  QVERIFY(form_->width() <= room.width() - 16);
  QVERIFY(form_->height() <= room.height() - 48);
  // The smaller window is still of fixed size.
  QCOMPARE(form_->minimumSize(), form_->maximumSize());
  // Every control inside the window, none over another, in the same order.
  QList<QWidget*> shown;
  for (QWidget* control : controls) {
    // A dialog that belongs to the window is a child as well but has its own place on screen, and
    // an empty rectangle covers nothing.
    if (control->isWindow() || control->geometry().isEmpty()) continue;
    // Shrinking the window's rectangle by 8 on each side asks for that much clear space around
    // every control.
    QVERIFY2(form_->rect().adjusted(8, 8, -8, -8).contains(control->geometry()),
             qPrintable(control->objectName()));
    shown << control;
  }
  for (QWidget* a : shown) {
    for (QWidget* b : shown) {
      // The strip's controls take turns in the same place.
      const QStringList strip_controls = {"ProgressBar", "CancelButton", "ShowButton",
                                          "WaitingLabel"};
      const bool strip =
          strip_controls.contains(a->objectName()) && strip_controls.contains(b->objectName());
      // A control overlaps itself, and the strip's controls share one place by design. Every other
      // pair is compared.
      if (a != b && !strip) {
        QVERIFY2(!a->geometry().intersects(b->geometry()),
                 qPrintable(a->objectName() + QStringLiteral(" / ") + b->objectName()));
      }
    }
  }
  QVERIFY(Button("CompressButton")->x() < Button("DecompressButton")->x());
  // The log keeps at least four lines.
  QVERIFY(Log()->viewport()->height() >= 4 * Log()->fontMetrics().lineSpacing());
  for (const char* name : {"CompressButton", "DecompressButton"}) {
    // The caption must fit with 8 pixels to spare, or shrinking would have cut it.
    QVERIFY(Button(name)->fontMetrics().horizontalAdvance(Button(name)->text()) <
            Button(name)->width() - 8);
  }
}

void TestZepForm::compressionThenDecompression() {
  const QString original = InDir(QStringLiteral("notes été.txt"));
  const QString compressed = original + QStringLiteral(".hfm");
  QByteArray content;
  // Repetitive lines, so the archive is bound to be smaller than the text even with its header and
  // trailer. The size check below depends on that.
  for (int i = 0; i < 200; ++i)
    content += "Le codage de Huffman, ligne " + QByteArray::number(i) + "\n";
  WriteFile(original, content);

  ModalDriver driver;
  driver.Then([&](QWidget* modal) { Choose(modal, original); });
  QTest::mouseClick(Button("CompressButton"), Qt::LeftButton);
  // The click returns once the dialog is closed, while the codec works on another thread. The
  // results can be read only after this wait.
  QTRY_VERIFY_WITH_TIMEOUT(Idle(), kWorkTimeout);
  QVERIFY(driver.AllDone());
  QCOMPARE(DisplayLine()->text(), original);
  QVERIFY(QFile::exists(compressed));
  QStringList lines = LogLines();
  QCOMPARE(lines.size(), 3);
  QVERIFY2(lines[0].startsWith(QStringLiteral("Compression commencée à ")), qPrintable(lines[0]));
  QVERIFY2(lines[0].contains(kTimeOfDay), qPrintable(lines[0]));
  QVERIFY2(lines[1].startsWith(QStringLiteral("Compression terminée à ")), qPrintable(lines[1]));
  QVERIFY2(lines[1].contains(kTimeOfDay), qPrintable(lines[1]));
  const QByteArray packed = ReadFile(compressed);
  QVERIFY(packed.size() < content.size());
  // A checked member: its header says version 17, and its integrity
  // trailer follows the stream.
  QCOMPARE(int(packed[2]), int(hfm::format::kCheckedVersion));
  QCOMPARE(int(packed[3]), 0);
  // QByteArray gives char, while the codec's functions take unsigned bytes. Only the view of the
  // data changes, nothing is copied, so `packed` must stay alive while it is used.
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(packed.constData());
  // The trailer is the last kTrailerSize bytes of the file. ReadTrailer() gives an optional, so
  // its presence is checked before its fields are read.
  const std::optional<hfm::Trailer> trailer =
      hfm::ReadTrailer({bytes + packed.size() - hfm::kTrailerSize, hfm::kTrailerSize});
  QVERIFY(trailer.has_value());
  QCOMPARE(trailer->original_size, std::uint32_t(content.size()));
  // The member's size counts the header and the stream but not the trailer itself, hence the
  // subtraction.
  QCOMPARE(trailer->member_size, std::uint64_t(packed.size()) - hfm::kTrailerSize);
  QCOMPARE(lines[2], CodecMessage(true, original, compressed));
  QVERIFY(!ShownAsError(2));

  // With the original gone, decompression writes it anew, which proves that the content comes from
  // the archive. It also avoids the question about replacing an existing file, for which no answer
  // is queued.
  QVERIFY(QFile::remove(original));
  driver.Then([&](QWidget* modal) {
    // The one dialog reopens in the folder of the last chosen file.
    QFileDialog* dialog = AsFileDialog(modal);
    QVERIFY(dialog != nullptr);
    // Temporary folders are often reached through a symbolic link. Canonical paths make two
    // spellings of the same folder compare equal.
    QCOMPARE(QDir(dialog->directory()).canonicalPath(), QDir(dir_->path()).canonicalPath());
    Choose(modal, compressed);
  });
  QTest::mouseClick(Button("DecompressButton"), Qt::LeftButton);
  QTRY_VERIFY_WITH_TIMEOUT(Idle(), kWorkTimeout);
  QVERIFY(driver.AllDone());
  QCOMPARE(driver.Unexpected(), QStringList());
  QCOMPARE(DisplayLine()->text(), compressed);
  QCOMPARE(ReadFile(original), content);
  lines = LogLines();
  QCOMPARE(lines.size(), 3);
  QVERIFY2(lines[0].startsWith(QStringLiteral("Décompression commencée à ")), qPrintable(lines[0]));
  QVERIFY2(lines[0].contains(kTimeOfDay), qPrintable(lines[0]));
  QVERIFY2(lines[1].startsWith(QStringLiteral("Décompression terminée à ")), qPrintable(lines[1]));
  QVERIFY2(lines[1].contains(kTimeOfDay), qPrintable(lines[1]));
  // The result of a decompression does not name the file by itself, so the window puts the name in
  // front. A compression's line already starts with its output and is compared without About().
  QCOMPARE(lines[2], About(compressed, CodecMessage(false, compressed, original)));
  QVERIFY(!ShownAsError(2));
}

void TestZepForm::cancelChangesNothing_data() {
  QTest::addColumn<QString>("button");
  QTest::newRow("compression") << "CompressButton";
  QTest::newRow("decompression") << "DecompressButton";
}

void TestZepForm::cancelChangesNothing() {
  QFETCH(QString, button);
  WriteFile(InDir(QStringLiteral("a.txt")), "abc");
  WriteFile(InDir(QStringLiteral("b.hfm")), "abc");
  const QStringList before = QDir(dir_->path()).entryList(QDir::Files);
  SeedState();
  ModalDriver driver;
  driver.Then([&](QWidget* modal) {
    auto* dialog = AsFileDialog(modal);
    QVERIFY(dialog != nullptr);
    dialog->setDirectory(dir_->path());
    // A file that exists is put in the name box first, so it is the Cancel button that prevents
    // the run and not an empty name.
    dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->setText(QStringLiteral("b.hfm"));
    Cancel(modal);
  });
  QTest::mouseClick(Button(qPrintable(button)), Qt::LeftButton);
  QVERIFY(driver.AllDone());
  QCOMPARE(driver.Unexpected(), QStringList());
  QCOMPARE(DisplayLine()->text(), QStringLiteral("/avant/commande.txt"));
  // The seeded lines are still there: the log is cleared when a run starts, not when the button is
  // pressed.
  QCOMPARE(LogLines(), (QStringList{"ligne 1", "ligne 2", "ligne 3"}));
  QCOMPARE(QDir(dir_->path()).entryList(QDir::Files), before);
}

void TestZepForm::refusedNames_data() {
  QTest::addColumn<QString>("existing");  // file made first, relative to the test folder
  QTest::addColumn<QString>("typed");     // typed into the dialog; "@" stands for the folder
  QTest::addColumn<QString>("message");
  // Both texts come from the codec's own table, so rewording them there does not break these rows.
  const QString extension = QString::fromUtf8(hfm::text::kBadExtensionRefusal);
  const QString name = QString::fromUtf8(hfm::text::kBadNameRefusal);
  // The extension is compared with regard to case: ".HFM" is refused although the file exists.
  QTest::newRow("capitals") << "archive.HFM"
                            << "@/archive.HFM" << extension;
  QTest::newRow("mixed case") << "archive.Hfm"
                              << "@/archive.Hfm" << extension;
  QTest::newRow("no dot") << "archive"
                          << "@/archive" << extension;
  QTest::newRow("dot in a folder name") << "dossier.d/archive"
                                        << "@/dossier.d/archive" << extension;
  QTest::newRow("hfm then more") << "archive.hfm.txt"
                                 << "@/archive.hfm.txt" << extension;
  // The last "." among the first four characters of the path.
  QTest::newRow("dot fourth") << ""
                              << "/ab.hfm" << name;
  QTest::newRow("dot second") << ""
                              << "/.hfm" << name;
  // The last "." is the third character, which breaks the name rule, and ".x" breaks the extension
  // rule. The extension's message is expected, which fixes the order of the two checks. These last
  // rows name paths in the root folder, so no file is made for them.
  QTest::newRow("fails both") << ""
                              << "/a.x" << extension;
}

void TestZepForm::refusedNames() {
  QFETCH(QString, existing);
  QFETCH(QString, typed);
  QFETCH(QString, message);
  if (!existing.isEmpty()) {
    // One row puts its file in "dossier.d", which has to exist before the file can be written.
    QVERIFY(QDir(dir_->path()).mkpath(QFileInfo(InDir(existing)).path()));
    WriteFile(InDir(existing), "pas un fichier compressé");
  }
  typed.replace(u'@', dir_->path());
  // Listed after the row's own file was made, so any difference at the end comes from the command.
  const QStringList before = QDir(dir_->path()).entryList(QDir::Files);
  SeedState();

  BoxSeen box;
  ModalDriver driver;
  driver.Then([&](QWidget* modal) { Choose(modal, typed); }).Then(ReadBox(&box));
  // No wait for Idle() is needed: the refusal comes before any work starts, and the error box is
  // opened and closed within the click.
  QTest::mouseClick(Button("DecompressButton"), Qt::LeftButton);
  QVERIFY(driver.AllDone());
  QCOMPARE(driver.Unexpected(), QStringList());
  QCOMPARE(box.title, QStringLiteral("Erreur"));
  QCOMPARE(box.text, message);
  QCOMPARE(box.icon, QMessageBox::Critical);
  QCOMPARE(box.buttons, 1);
  // The refused path stays in the field; the log and the folder are untouched.
  QCOMPARE(DisplayLine()->text(), typed);
  QCOMPARE(LogLines(), (QStringList{"ligne 1", "ligne 2", "ligne 3"}));
  QCOMPARE(QDir(dir_->path()).entryList(QDir::Files), before);
}

void TestZepForm::codecFailureLogsThreeLines_data() {
  QTest::addColumn<QString>("button");
  QTest::addColumn<QString>("existing");  // made first; empty content unless noted
  QTest::addColumn<QByteArray>("content");
  QTest::addColumn<QString>("typed");
  QTest::addColumn<QString>("path");      // expected in the path field
  QTest::addColumn<QString>("message");   // empty: whatever the codec says
  QTest::addColumn<QByteArray>("older");  // at the output path first, replaced; empty: none
  QTest::newRow("empty input") << "CompressButton"
                               << "vide.txt" << QByteArray() << "vide.txt"
                               << "vide.txt"
                               << "Fichier d'entrée vide : pas de compression effectuée"
                               << QByteArray();
  // The input is absent but an older archive stands at its output path. The question is still
  // asked, and after "Remplacer" the old archive has to survive the failed run.
  QTest::newRow("missing input")
      << "CompressButton"
      << "" << QByteArray() << "absent.txt"
      << "absent.txt"
      << "Ouverture du fichier d'entrée en lecture impossible (fichier ou dossier inexistant)"
      << QByteArray("ancienne archive");
  QTest::newRow("not compressed") << "DecompressButton"
                                  << "faux.hfm" << QByteArray("ceci n'est pas un fichier compressé")
                                  << "faux.hfm"
                                  << "faux.hfm"
                                  << "" << QByteArray();
  QTest::newRow("not compressed, older output")
      << "DecompressButton"
      << "faux.hfm" << QByteArray("ceci n'est pas un fichier compressé") << "faux.hfm"
      << "faux.hfm"
      << "" << QByteArray("ancien contenu");
  // The codec writes part of the stream before it finds the end missing.
  const QByteArray packed = Compressed(Prose(20000));
  // Half of a real archive has a correct header, so decompression starts and fails later than with
  // the plain text of the rows above. The older file must be kept even then.
  QTest::newRow("truncated, older output")
      << "DecompressButton"
      << "court.hfm" << packed.left(packed.size() / 2) << "court.hfm"
      << "court.hfm"
      << "" << QByteArray("ancien contenu");
  // A name typed without an extension becomes "absent.hfm" in the decompression dialog, and the
  // path field shows the completed name.
  QTest::newRow("default extension")
      << "DecompressButton"
      << "" << QByteArray() << "absent"
      << "absent.hfm"
      << "Ouverture du fichier d'entrée en lecture impossible (fichier ou dossier inexistant)"
      << QByteArray();
}

void TestZepForm::codecFailureLogsThreeLines() {
  QFETCH(QString, button);
  QFETCH(QString, existing);
  QFETCH(QByteArray, content);
  QFETCH(QString, typed);
  QFETCH(QString, path);
  QFETCH(QString, message);
  QFETCH(QByteArray, older);
  const bool compress = button == u"CompressButton";
  const QString input = InDir(path);
  // Removes the four characters of ".hfm": "court.hfm" gives "court". For a compression the
  // extension is added instead, "vide.txt" giving "vide.txt.hfm".
  const QString output = compress ? input + QStringLiteral(".hfm") : input.chopped(4);
  if (!existing.isEmpty()) WriteFile(InDir(existing), content);
  if (!older.isEmpty()) WriteFile(output, older);
  SeedState();

  ModalDriver driver;
  driver.Then([&](QWidget* modal) { Choose(modal, InDir(typed)); });
  // The question about replacing comes up just when something stands at the output path. An answer
  // queued without it would stay in the queue and fail AllDone().
  if (!older.isEmpty())
    driver.Then([](QWidget* modal) { Press(modal, QStringLiteral("Remplacer")); });
  QTest::mouseClick(Button(qPrintable(button)), Qt::LeftButton);
  QTRY_VERIFY_WITH_TIMEOUT(Idle(), kWorkTimeout);
  QVERIFY(driver.AllDone());
  QCOMPARE(driver.Unexpected(), QStringList());  // no other box
  QCOMPARE(DisplayLine()->text(), InDir(path));
  const QStringList lines = LogLines();
  // The three seeded lines are gone: the run cleared the log and wrote its start, end and result
  // lines.
  QCOMPARE(lines.size(), 3);
  QVERIFY(lines[0].startsWith(compress ? QStringLiteral("Compression commencée à ")
                                       : QStringLiteral("Décompression commencée à ")));
  // The end line and the result line say that it failed.
  QVERIFY2(lines[1].startsWith(compress ? QStringLiteral("Compression échouée à ")
                                        : QStringLiteral("Décompression échouée à ")),
           qPrintable(lines[1]));
  QVERIFY(!ShownAsError(0));
  QVERIFY(!ShownAsError(1));
  QVERIFY(ShownAsError(2));
  // An older file at the output path is kept whole; no temporary file stays.
  if (!older.isEmpty()) QCOMPARE(ReadFile(output), older);
  // A run that fails has to remove its temporary file too, not just a run that succeeds.
  QCOMPARE(DotFiles(), QStringList());
  // Rows without a text take the expected one from the codec itself, run on the same files. That
  // is done after the older file and the leftovers have been checked, so this second run cannot
  // affect those checks.
  if (message.isEmpty()) {
    message = CodecMessage(compress, input, output);
    QVERIFY(!message.isEmpty());
  }
  QCOMPARE(lines[2], About(input, message));
}

void TestZepForm::failureReasonFollowsOneBlank() {
  // The write failure's text ends with a blank in the codec's table; the
  // reason follows it once, as hfm prints it. The file size limit makes the
  // write fail.
  const QString input = InDir(QStringLiteral("gros.txt"));
  // Written before the limit below is in force, because the limit would stop this write as well.
  WriteFile(input, Prose(100000));
  // Lowers the file size limit for as long as the object lives and puts back both the limit and
  // the signal handler on leaving the block, early returns included.
  struct Limit {
    rlimit before{};
    void (*handler)(int) = SIG_DFL;
    Limit() {
      getrlimit(RLIMIT_FSIZE, &before);
      // Going over the limit raises SIGXFSZ, whose default action ends the process. Once it is
      // ignored, the write fails with an error code that the codec can report.
      handler = signal(SIGXFSZ, SIG_IGN);
      // 64 KiB as the soft limit. The hard limit stays as it was, since an ordinary process may
      // not raise it again and the destructor could then not restore the old value.
      const rlimit small{64 << 10, before.rlim_max};
      setrlimit(RLIMIT_FSIZE, &small);
    }
    ~Limit() {
      setrlimit(RLIMIT_FSIZE, &before);
      signal(SIGXFSZ, handler);
    }
  };
  {
    // The limit holds for the whole process, which is how it reaches the worker thread. The block
    // must therefore last until the work is over, and ends right after so that nothing else is
    // affected.
    Limit limit;
    form_->OpenFiles({input});
    QTRY_VERIFY_WITH_TIMEOUT(Idle(), kWorkTimeout);
  }
  const QStringList lines = LogLines();
  QCOMPARE(lines.size(), 3);
  QCOMPARE(lines[2], About(input, QStringLiteral("Problème d'écriture du fichier de sortie "
                                                 "(fichier trop grand)")));
  QVERIFY(ShownAsError(2));
}

void TestZepForm::longOperationLeavesWindowAnswering() {
  const QString original = InDir(QStringLiteral("long.txt"));
  WriteFile(original, Prose(100000));
  Gate gate;
  // Installed before the button is pressed, so the run cannot get past the holding point
  // unnoticed.
  gate.Install(Work());
  QSignalSpy progress(Work(), &hfm::ui::Operation::Progress);

  ModalDriver driver;
  driver.Then([&](QWidget* modal) { Choose(modal, original); });
  QTest::mouseClick(Button("CompressButton"), Qt::LeftButton);
  // Can be checked at once: the click returned because the dialog was closed, and the codec is not
  // waited for in the click's handler.
  QVERIFY(driver.AllDone());
  QTRY_VERIFY_WITH_TIMEOUT(gate.Reached(), kWorkTimeout);

  // The codec is held mid-way, yet the window's thread runs: timers fire.
  QTimer tick;
  QSignalSpy ticks(&tick, &QTimer::timeout);
  tick.start(5);
  // Three ticks of a 5 ms timer, delivered while the work is held, show that the event loop is
  // turning and did not just run once.
  QTRY_VERIFY(ticks.count() >= 3);
  QVERIFY(form_->Working());
  // Only the start line is there yet. The end and result lines come when the work is over.
  QCOMPARE(LogLines().size(), 1);
  QVERIFY(!Button("CompressButton")->isEnabled());
  QVERIFY(!Button("DecompressButton")->isEnabled());
  auto* bar = Control<QProgressBar>("ProgressBar");
  QVERIFY(bar->isVisible());
  QVERIFY(Button("CancelButton")->isVisible());
  // The button that had the focus is now disabled, so the focus has to go somewhere useful: Enter
  // or Space can then cancel.
  QCOMPARE(form_->focusWidget(), Button("CancelButton"));
  // In the strip between the path field and the log, over neither.
  for (QWidget* control :
       {static_cast<QWidget*>(bar), static_cast<QWidget*>(Button("CancelButton"))}) {
    // A few pixels clear of the log.
    QVERIFY2(control->geometry().top() >= 107 && control->geometry().bottom() <= 124,
             qPrintable(control->objectName()));
    // 24 is the left edge of the path field and the log, and 633 is 24 + 609, the first column
    // past their right edge.
    QVERIFY(control->geometry().left() >= 24 && control->geometry().right() < 633);
  }
  QCOMPARE(form_->size(), QSize(662, 300));
  // The surface click and a drop start nothing meanwhile.
  QTest::mouseClick(form_.get(), Qt::LeftButton, {}, QPoint(330, 10));
  QVERIFY(!Drop(Log()->viewport(), {original}));
  // The driver looks for windows every 10 ms. Fifty leave it time to meet a dialog opened by the
  // click or the drop and note it as unexpected.
  QTest::qWait(50);
  QCOMPARE(driver.Unexpected(), QStringList());

  // At the end the focus goes back to where it was, straight: a screen
  // reader would announce every control it crosses on its way.
  form_->activateWindow();
  // Qt reports focus changes for the active window, so without this the list below would stay
  // empty.
  QTRY_VERIFY(form_->isActiveWindow());
  QStringList focused;
  QObject::connect(qApp, &QApplication::focusChanged, form_.get(),
                   [&focused](QWidget*, QWidget* now) {
                     // While the focus passes from one control to the next there may be no focused
                     // widget for a moment. That null is not a stop on the way.
                     if (now != nullptr) focused << now->objectName();
                   });
  gate.Open();
  QTRY_VERIFY_WITH_TIMEOUT(Idle(), kWorkTimeout);
  // Exactly one entry: the focus may not pass through the log or the path field between the cancel
  // button and the button it started from.
  QCOMPARE(focused, QStringList{"CompressButton"});
  QVERIFY(Button("CompressButton")->isEnabled());
  QVERIFY(!bar->isVisible());
  QVERIFY(!Button("CancelButton")->isVisible());
  QCOMPARE(LogLines().size(), 3);
  QVERIFY(LogLines()[1].startsWith(QStringLiteral("Compression terminée à ")));
  // The observer's share of the work, rising to the whole.
  QVERIFY(progress.count() >= 2);
  // Strictly rising, so a share that did not change must not be reported again, and none may fall
  // back.
  for (int i = 1; i < progress.count(); ++i) {
    QVERIFY(progress[i][0].toInt() > progress[i - 1][0].toInt());
  }
  QCOMPARE(progress.last()[0].toInt(), 100);
  QCOMPARE(bar->value(), 100);
}

void TestZepForm::cancelStopsTheOperation_data() {
  QTest::addColumn<bool>("compress");
  QTest::addColumn<bool>("escape");  // else the cancel button
  QTest::newRow("compression, button") << true << false;
  QTest::newRow("compression, Escape") << true << true;
  QTest::newRow("decompression, button") << false << false;
  QTest::newRow("decompression, Escape") << false << true;
}

void TestZepForm::cancelStopsTheOperation() {
  QFETCH(bool, compress);
  QFETCH(bool, escape);
  const QString original = InDir(QStringLiteral("long.txt"));
  const QString compressed = original + QStringLiteral(".hfm");
  WriteFile(original, Prose(100000));
  // Called here for its effect: the codec makes the archive that the decompression rows then
  // choose. The window is not involved yet.
  if (!compress) QVERIFY(!CodecMessage(true, original, compressed).isEmpty());
  // An older file of the output's name, which the cancel must leave alone.
  const QString output = compress ? compressed : original;
  const QByteArray older("ancien contenu, à garder");
  // For a decompression this overwrites the original text, so that the output path holds content
  // which can be told apart from a new result.
  WriteFile(output, older);
  Gate gate;
  gate.Install(Work());

  ModalDriver driver;
  // The older file stands in every row, so the question about replacing follows the dialog each
  // time.
  driver.Then([&](QWidget* modal) { Choose(modal, compress ? original : compressed); })
      .Then([](QWidget* modal) { Press(modal, QStringLiteral("Remplacer")); });
  QTest::mouseClick(Button(compress ? "CompressButton" : "DecompressButton"), Qt::LeftButton);
  QVERIFY(driver.AllDone());
  // The cancel has to arrive while the codec is at work. Without this wait it might come before
  // the start or, on a fast machine, after the end. The gate is not opened later: the work ends
  // through the cancel alone.
  QTRY_VERIFY_WITH_TIMEOUT(gate.Reached(), kWorkTimeout);
  if (escape) {
    // Wherever the focus is in the active window.
    form_->activateWindow();
    // The log holds the focus when the key is pressed, so a text field that has its own use for
    // keys must not swallow Escape.
    QVERIFY(QTest::qWaitForWindowActive(form_.get()));
    Log()->setFocus();
    QTest::keyClick(Log(), Qt::Key_Escape);
  } else {
    QTest::mouseClick(Button("CancelButton"), Qt::LeftButton);
  }
  QTRY_VERIFY_WITH_TIMEOUT(Idle(), kWorkTimeout);
  QCOMPARE(driver.Unexpected(), QStringList());
  const QStringList lines = LogLines();
  QCOMPARE(lines.size(), 3);
  const QString ended = compress ? QStringLiteral("Compression annulée à ")
                                 : QStringLiteral("Décompression annulée à ");
  QVERIFY2(lines[1].startsWith(ended) && lines[1].contains(kTimeOfDay), qPrintable(lines[1]));
  // Asked for, so in the log's normal colour.
  QCOMPARE(lines[2], About(compress ? original : compressed, QStringLiteral("Opération annulée")));
  QVERIFY(!ShownAsError(1));
  QVERIFY(!ShownAsError(2));
  QVERIFY(Button("CompressButton")->isEnabled());
  // Having answered "Remplacer" does not lose the old file: it is replaced at the end of a run
  // that succeeded, not at its start.
  QCOMPARE(ReadFile(output), older);
  QCOMPARE(DotFiles(), QStringList());
}

void TestZepForm::closeWhileWorking_data() {
  QTest::addColumn<bool>("stop");
  QTest::addColumn<QString>("keys");  // the answer's mnemonic; empty: a click
  QTest::newRow("keep working") << false << "";
  QTest::newRow("stop") << true << "";
  QTest::newRow("keep working, Alt+C") << false << "Alt+C";
  QTest::newRow("stop, Alt+A") << true << "Alt+A";
}

void TestZepForm::closeWhileWorking() {
  QFETCH(bool, stop);
  QFETCH(QString, keys);
  const QString original = InDir(QStringLiteral("long.txt"));
  WriteFile(original, Prose(100000));
  Gate gate;
  gate.Install(Work());
  ModalDriver driver;
  driver.Then([&](QWidget* modal) { Choose(modal, original); });
  QTest::mouseClick(Button("CompressButton"), Qt::LeftButton);
  QTRY_VERIFY_WITH_TIMEOUT(gate.Reached(), kWorkTimeout);

  BoxSeen box;
  QString default_button;
  // Queued now and not with the dialog's answer, as the question comes up only when close() is
  // called below. ReadBox() does not fit here, since this box has no OK button to press.
  driver.Then([&](QWidget* modal) {
    auto* question = qobject_cast<QMessageBox*>(modal);
    QVERIFY(question != nullptr);
    box = {question->windowTitle(), question->text(), question->icon(),
           static_cast<int>(question->buttons().size())};
    // Read before the answer is given, while the box and its buttons are sure to exist.
    default_button = Caption(question->defaultButton());
    if (keys.isEmpty()) {
      Press(modal, stop ? QStringLiteral("Arrêter") : QStringLiteral("Continuer"));
    } else {
      hfm::testing::KeyIn(question, QKeySequence(keys));
    }
  });
  // close() opens the question and returns after it is answered, with true if the window did
  // close. The result is therefore the same as `stop`.
  QCOMPARE(form_->close(), stop);
  QVERIFY(driver.AllDone());
  QCOMPARE(driver.Unexpected(), QStringList());
  QCOMPARE(box.title, QStringLiteral("Opération en cours"));
  QCOMPARE(box.text, QStringLiteral(
                         "Une compression est en cours. Faut-il l'arrêter et fermer la fenêtre ?"));
  QCOMPARE(box.buttons, 2);
  // Keeping the work is what Enter gives.
  QCOMPARE(default_button, QStringLiteral("Continuer"));

  // Nothing is waited for here: close() itself has to see the worker end before it returns, or the
  // first check would fail.
  if (stop) {
    // Cancelled, the worker gone, then closed.
    QVERIFY(Idle());
    QVERIFY(!form_->isVisible());
    QCOMPARE(LogLines().size(), 3);
    QVERIFY(LogLines()[1].startsWith(QStringLiteral("Compression annulée à ")));
    QCOMPARE(LogLines()[2], About(original, QStringLiteral("Opération annulée")));
  } else {
    QVERIFY(form_->isVisible());
    // The work was not disturbed by the question. It is still held by the gate, which is opened
    // next so that the run can finish normally.
    QVERIFY(form_->Working());
    gate.Open();
    QTRY_VERIFY_WITH_TIMEOUT(Idle(), kWorkTimeout);
    QVERIFY(LogLines()[1].startsWith(QStringLiteral("Compression terminée à ")));
    QVERIFY(QFile::exists(original + QStringLiteral(".hfm")));
  }
}

void TestZepForm::replaceQuestion_data() {
  // Files un.txt, deux.txt, ... compressed in turn; "occupied" marks with
  // "x" those whose ".hfm" already stands, "answers" are pressed in turn on
  // the questions, "replaced" marks the outputs written anew.
  QTest::addColumn<QString>("occupied");
  QTest::addColumn<QStringList>("answers");
  QTest::addColumn<QString>("replaced");
  QTest::newRow("one, replace") << "x" << QStringList{"Remplacer"} << "x";
  QTest::newRow("one, not") << "x" << QStringList{"Annuler"} << "-";
  QTest::newRow("one, Escape") << "x" << QStringList{"Escape"} << "-";
  // Each answer's underlined letter.
  QTest::newRow("one, Alt+R") << "x" << QStringList{"Alt+R"} << "x";
  QTest::newRow("one, Alt+A") << "x" << QStringList{"Alt+A"} << "-";
  QTest::newRow("queue, Alt+T") << "xxx" << QStringList{"Alt+T"} << "xxx";
  QTest::newRow("queue, Alt+N") << "xxx" << QStringList{"Alt+N"} << "---";
  // The first output is replaced, the second kept and the third replaced, with one question for
  // each: "x-x".
  QTest::newRow("queue, one by one")
      << "xxx" << QStringList{"Remplacer", "Annuler", "Remplacer"} << "x-x";
  QTest::newRow("queue, all") << "xxx" << QStringList{"Tout remplacer"} << "xxx";
  QTest::newRow("queue, none") << "xxx" << QStringList{"Ne rien remplacer"} << "---";
  // An answer for every file counts from the question on which it is given. The first file was
  // already refused and stays so: "-xxx".
  QTest::newRow("queue, not then all")
      << "xxxx" << QStringList{"Annuler", "Tout remplacer"} << "-xxx";
  // The first and third outputs are free and written without a question. The two answers go to the
  // second and fourth files, refused and replaced, which gives "x-xx".
  QTest::newRow("queue, free outputs not asked")
      << "-x-x" << QStringList{"Annuler", "Remplacer"} << "x-xx";
  // "Ne rien remplacer" protects existing files and does not stop the queue: the second file,
  // whose output is free, is still compressed.
  QTest::newRow("queue, none then free output")
      << "x-x" << QStringList{"Ne rien remplacer"} << "-x-";
}

void TestZepForm::replaceQuestion() {
  QFETCH(QString, occupied);
  QFETCH(QStringList, answers);
  QFETCH(QString, replaced);
  const QStringList names = {"un.txt", "deux.txt", "trois.txt", "quatre.txt"};
  const QByteArray older("ancienne archive, à garder");
  QStringList inputs;
  for (int i = 0; i < occupied.size(); ++i) {
    inputs << InDir(names[i]);
    // Each input has a different length, so an archive can later be matched to its own source by
    // its content.
    WriteFile(inputs[i], Prose(50 + i));
    if (occupied[i] == u'x') WriteFile(inputs[i] + QStringLiteral(".hfm"), older);
  }
  struct Asked {
    QString title, text, default_button;
    QStringList buttons;
    QByteArray output_then;  // the output as it stood while the question was open
  };
  QList<Asked> asked;
  ModalDriver driver;
  // One action per expected question. A question too many is noted as unexpected, and one too few
  // leaves an action in the queue.
  for (const QString& answer : answers) {
    // The answer is captured by value, because the actions run after this loop has ended. The list
    // of questions is captured by reference, as the results are read from it afterwards.
    driver.Then([&, answer](QWidget* modal) {
      auto* box = qobject_cast<QMessageBox*>(modal);
      QVERIFY(box != nullptr);
      Asked seen{box->windowTitle(), box->text(), Caption(box->defaultButton()), {}, {}};
      for (QAbstractButton* button : box->buttons()) seen.buttons << Caption(button);
      // The order of buttons depends on the platform's style, so the captions are sorted before
      // they are compared.
      seen.buttons.sort();
      // Takes the path from the question's own text, between the French quotation marks. The file
      // read next is then the one the user is being asked about.
      const QRegularExpressionMatch name =
          QRegularExpression(QStringLiteral("« (.*) »")).match(box->text());
      seen.output_then = ReadFile(name.captured(1));
      asked << seen;
      // The letter keys are tried as well as the buttons, so each answer can be given by its
      // caption, its underlined letter or Escape.
      if (answer == u"Escape") {
        QTest::keyClick(box, Qt::Key_Escape);
      } else if (answer.startsWith(u"Alt+")) {
        hfm::testing::KeyIn(box, QKeySequence(answer));
      } else {
        Press(modal, answer);
      }
    });
  }
  form_->OpenFiles(inputs);
  QTRY_VERIFY_WITH_TIMEOUT(Idle(), kWorkTimeout);
  QVERIFY(driver.AllDone());
  QCOMPARE(driver.Unexpected(), QStringList());
  QCOMPARE(asked.size(), answers.size());

  // Questions come in file order, for occupied outputs only, while the old
  // file still stands; the answers for every file only while more wait.
  int question = 0;
  // Walks the inputs and steps to the next recorded question only at an occupied one. With "-x-x",
  // question 0 belongs to the second file and question 1 to the fourth.
  for (int i = 0; i < inputs.size() && question < asked.size(); ++i) {
    if (occupied[i] != u'x') continue;
    const Asked& seen = asked[question++];
    const QString output = inputs[i] + QStringLiteral(".hfm");
    QCOMPARE(seen.title, QStringLiteral("Fichier existant"));
    QCOMPARE(seen.text,
             QStringLiteral("Le fichier « %1 » existe déjà. Faut-il le remplacer ?").arg(output));
    // Enter must not destroy a file, so the default is to leave it alone.
    QCOMPARE(seen.default_button, QStringLiteral("Annuler"));
    QCOMPARE(seen.output_then, older);
    QStringList expected = {"Annuler", "Remplacer"};
    // The two answers for every file are offered while another input follows, whether or not its
    // output is occupied. For "xxx" the first two questions have four buttons and the third has
    // two. Both lists are in sorted order, like the recorded one.
    if (i + 1 < inputs.size())
      expected = {"Annuler", "Ne rien remplacer", "Remplacer", "Tout remplacer"};
    QCOMPARE(seen.buttons, expected);
  }

  // Three lines per file compressed, one per file left alone.
  QStringList lines = LogLines();
  for (int i = 0; i < inputs.size(); ++i) {
    const QString output = inputs[i] + QStringLiteral(".hfm");
    QVERIFY(!lines.isEmpty());
    // The log is consumed from the front: three lines for a file that was compressed, one for a
    // file left alone. What remains at the end must be nothing.
    if (replaced[i] == u'x') {
      QVERIFY2(lines[0].startsWith(QStringLiteral("Compression commencée à ")),
               qPrintable(lines[0]));
      QVERIFY2(lines[2].startsWith(output + QStringLiteral(" compressé de ")),
               qPrintable(lines[2]));
      lines = lines.mid(3);
      QVERIFY(ReadFile(output) != older);
      // Decompresses the new archive with the codec directly, so the check below compares content
      // and not just the presence of a file. The same output name is used again for each archive.
      QVERIFY(!CodecMessage(false, output, InDir(QStringLiteral("vérif"))).isEmpty());
      QCOMPARE(ReadFile(InDir(QStringLiteral("vérif"))), Prose(50 + i));
    } else {
      // ShownAsError() needs the position in the whole log. For "x-x" there are 3 + 1 + 3 = 7
      // lines. Once the first file's three are consumed 4 remain, so the second file's line is 7 -
      // 4 = 3.
      const int line = LogLines().size() - lines.size();
      QCOMPARE(
          lines[0],
          About(inputs[i], QStringLiteral("ignoré, le fichier « %1 » existe déjà").arg(output)));
      QVERIFY(!ShownAsError(line));
      lines = lines.mid(1);
      QCOMPARE(ReadFile(output), older);
    }
  }
  QCOMPARE(lines, QStringList());
  QCOMPARE(DotFiles(), QStringList());
}

void TestZepForm::handedOverFilesAreAskedAbout() {
  // "Tout remplacer" answers for the files it was asked about, not for those
  // that another start hands over meanwhile.
  QStringList inputs;
  for (const char* name : {"un.txt", "deux.txt", "trois.txt"}) {
    inputs << InDir(QString::fromLatin1(name));
    WriteFile(inputs.last(), Prose(20));
    WriteFile(inputs.last() + QStringLiteral(".hfm"), "ancienne archive");
  }
  QStringList asked;
  ModalDriver driver;
  driver
      .Then([&](QWidget* modal) {
        asked << qobject_cast<QMessageBox*>(modal)->text();
        // Runs while the first question is still open, as a hand-over from another start could.
        // The new file joins the queue before the answer is given.
        form_->OpenFiles({inputs[2]});
        Press(modal, QStringLiteral("Tout remplacer"));
      })
      .Then([&](QWidget* modal) {
        asked << qobject_cast<QMessageBox*>(modal)->text();
        // No file waits behind this one, so the answers for every file are not offered.
        QCOMPARE(qobject_cast<QMessageBox*>(modal)->buttons().size(), 2);
        Press(modal, QStringLiteral("Annuler"));
      });
  // Two files, so that the first question offers "Tout remplacer". The second file is then covered
  // by that answer and raises no question of its own.
  form_->OpenFiles({inputs[0], inputs[1]});
  QTRY_VERIFY_WITH_TIMEOUT(Idle(), kWorkTimeout);
  QVERIFY(driver.AllDone());
  QCOMPARE(driver.Unexpected(), QStringList());
  // One question for the first two files together and one for the file that was handed over.
  QCOMPARE(asked.size(), 2);
  QVERIFY(asked[1].contains(inputs[2] + QStringLiteral(".hfm")));
  QVERIFY(ReadFile(inputs[1] + QStringLiteral(".hfm")) != "ancienne archive");
  QCOMPARE(ReadFile(inputs[2] + QStringLiteral(".hfm")), QByteArray("ancienne archive"));
}

void TestZepForm::mixedRunNamesEveryFile() {
  const QString good = InDir(QStringLiteral("bon.txt"));
  WriteFile(good, Prose(100));
  const QString packed = InDir(QStringLiteral("archivé.txt.hfm"));
  WriteFile(packed, Compressed(Prose(200)));
  const QString damaged = InDir(QStringLiteral("abîmé.txt.hfm"));
  WriteFile(damaged, "ceci n'est pas un fichier compressé");
  const QString missing = InDir(QStringLiteral("absent.txt"));
  const QString folder = InDir(QStringLiteral("dossier"));
  QVERIFY(QDir().mkdir(folder));
  // A control character in a name is shown escaped, as hfm shows it.
  const QString odd = InDir(QStringLiteral("ligne\nsuite.txt"));
  // The name holds a real line break. Written to the log as it is, it would split the result line
  // and shift the position of every line after it.
  WriteFile(odd, Prose(100));
  const QString cannot_open = QStringLiteral("Ouverture du fichier d'entrée en lecture impossible");
  // One input with the start of its result line. Sizes and ratios at the end of a compression's
  // line are not compared, which is why a beginning is enough.
  struct Row {
    QString path;
    QString result;  // how the result line begins
    bool error;
  };
  const QList<Row> rows = {
      {good, good + QStringLiteral(".hfm compressé de "), false},
      {packed,
       About(packed, QStringLiteral("Fichier décompressé en %1 octets").arg(Prose(200).size())),
       false},
      {damaged, About(damaged, QStringLiteral("Entête du fichier compressé incorrect")), true},
      {missing, About(missing, cannot_open + QStringLiteral(" (fichier ou dossier inexistant)")),
       true},
      // A folder goes into one archive.
      {folder, folder + QStringLiteral(".tar.hfm compressé de "), false},
      {odd, InDir(QStringLiteral("ligne\\nsuite.txt.hfm compressé de ")), false},
  };
  QStringList paths;
  for (const Row& row : rows) paths << row.path;
  form_->OpenFiles(paths);
  QTRY_VERIFY_WITH_TIMEOUT(Idle(), kWorkTimeout);
  const QStringList lines = LogLines();
  QCOMPARE(lines.size(), 3 * rows.size());
  for (int i = 0; i < rows.size(); ++i) {
    QVERIFY2(lines[3 * i + 2].startsWith(rows[i].result),
             qPrintable(lines[3 * i + 2] + QStringLiteral(" / ") + rows[i].result));
    QCOMPARE(ShownAsError(3 * i + 2), rows[i].error);
  }
}

void TestZepForm::showInFolderAfterSuccess() {
  // CTest gives no session bus: the folder goes to the desktop's handler.
  UrlCatcher catcher;
  // From here on, file URLs that go through QDesktopServices reach the catcher instead of a real
  // file manager. The handler is global to the process.
  QDesktopServices::setUrlHandler(QStringLiteral("file"), &catcher, "Open");
  const QString good = InDir(QStringLiteral("bon.txt"));
  WriteFile(good, Prose(100));
  QPushButton* show = Button("ShowButton");
  QVERIFY(!show->isVisible());
  // The failing file comes last, so the button has to be tied to the last success and not to the
  // last file.
  form_->OpenFiles({good, InDir(QStringLiteral("absent.txt"))});
  QTRY_VERIFY_WITH_TIMEOUT(Idle(), kWorkTimeout);
  // The last success of the batch, offered in the strip under the path field.
  QVERIFY(show->isVisible());
  QCOMPARE(show->text(), QStringLiteral("Afficher dans le dossier"));
  // The path field ends at 86 + 21 = 107 and the log starts at 128. A bottom row of 124 leaves
  // three pixel rows free above the log.
  QVERIFY(show->geometry().top() >= 107 && show->geometry().bottom() <= 124);
  QVERIFY(show->fontMetrics().horizontalAdvance(show->text()) < show->width() - 8);
  QTest::mouseClick(show, Qt::LeftButton);
  // The catcher is a local object and the registration would outlive it. It is withdrawn before
  // the next check, which could leave the function early.
  QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
  // One URL, and it is that of the folder, not of the archive inside it.
  QCOMPARE(catcher.opened, QList<QUrl>{QUrl::fromLocalFile(dir_->path())});

  // Gone once the next batch starts, and not offered when nothing was written.
  form_->OpenFiles({InDir(QStringLiteral("absent.txt"))});
  QTRY_VERIFY_WITH_TIMEOUT(Idle(), kWorkTimeout);
  QVERIFY(!show->isVisible());
}

void TestZepForm::droppedFilesRunInTurn_data() {
  QTest::addColumn<QString>("target");
  QTest::newRow("on the log") << "ZEPRichEdit";
  QTest::newRow("on the path field") << "DisplayLine";
  QTest::newRow("on the surface") << "";
}

void TestZepForm::droppedFilesRunInTurn() {
  QFETCH(QString, target);
  const QString first = InDir(QStringLiteral("un.txt"));
  const QString second = InDir(QStringLiteral("deux.txt"));
  const QString packed = InDir(QStringLiteral("trois.txt.hfm"));
  WriteFile(first, Prose(100));
  WriteFile(second, Prose(200));
  WriteFile(InDir(QStringLiteral("trois.txt")), Prose(300));
  // Makes the archive by calling the codec directly, so that the drop can mix files to compress
  // with one to decompress.
  QVERIFY(!CodecMessage(true, InDir(QStringLiteral("trois.txt")), packed).isEmpty());
  // The original has to go, or decompressing would raise the question about replacing it, and this
  // test has no driver to answer.
  QVERIFY(QFile::remove(InDir(QStringLiteral("trois.txt"))));
  SeedState();

  QWidget* where = form_.get();
  // A scrolling text area gets its drops on the viewport, not on the outer widget. An empty target
  // name leaves the window itself selected.
  if (target == u"ZEPRichEdit") where = Log()->viewport();
  if (target == u"DisplayLine") where = DisplayLine();
  QVERIFY(Drop(where, {first, packed, second}));
  QTRY_VERIFY_WITH_TIMEOUT(Idle(), kWorkTimeout);
  // A line edit would by itself insert a dropped URL as text. The field must show a plain path
  // instead.
  QVERIFY(!DisplayLine()->text().contains(QStringLiteral("file:")));
  QCOMPARE(DisplayLine()->text(), second);

  // The log was cleared once and holds each file's three lines, in turn.
  const QStringList lines = LogLines();
  // Three lines for each of three files. The seeded lines are gone, and starting the second and
  // third files did not clear the log again.
  QCOMPARE(lines.size(), 9);
  const QStringList starts = {"Compression commencée à ", "Décompression commencée à ",
                              "Compression commencée à "};
  for (int i = 0; i < 3; ++i) {
    QVERIFY2(lines[3 * i].startsWith(starts[i]), qPrintable(lines[3 * i]));
    QVERIFY2(lines[3 * i + 1].contains(QStringLiteral(" terminée à ")),
             qPrintable(lines[3 * i + 1]));
  }
  // Compression's result names its output.
  QVERIFY2(lines[2].startsWith(first + QStringLiteral(".hfm")), qPrintable(lines[2]));
  QCOMPARE(ReadFile(InDir(QStringLiteral("trois.txt"))), Prose(300));
  QVERIFY(QFile::exists(first + QStringLiteral(".hfm")));
  QVERIFY(QFile::exists(second + QStringLiteral(".hfm")));
}

void TestZepForm::droppedNameRefused() {
  // "/a.hfm": its last "." is the third character of the path.
  const QString refused = QStringLiteral("/a.hfm");
  const QString after = InDir(QStringLiteral("après.txt"));
  WriteFile(after, Prose(10));
  BoxSeen box;
  ModalDriver driver;
  driver.Then([&](QWidget* modal) {
    // The refused path is already in the field while the box is open, so the user can see which
    // file is meant.
    QCOMPARE(DisplayLine()->text(), refused);
    // ReadBox() returns an action, which is called here at once. That way the check of the path
    // field can come before the box is closed.
    ReadBox (&box)(modal);
  });
  QVERIFY(Drop(form_.get(), {refused, after}));
  QTRY_VERIFY_WITH_TIMEOUT(Idle(), kWorkTimeout);
  QVERIFY(driver.AllDone());
  QCOMPARE(driver.Unexpected(), QStringList());
  QCOMPARE(box.title, QStringLiteral("Erreur"));
  QCOMPARE(box.text, QString::fromUtf8(hfm::text::kBadNameRefusal));
  // The refusal is in the log too, as an error; the next file still runs.
  const QStringList lines = LogLines();
  // One line for the refused file, which was never started, and three for the file after it.
  QCOMPARE(lines.size(), 4);
  QCOMPARE(lines[0], About(refused, QString::fromUtf8(hfm::text::kBadNameRefusal)));
  QVERIFY(ShownAsError(0));
  QVERIFY(lines[1].startsWith(QStringLiteral("Compression commencée à ")));
  QVERIFY(QFile::exists(after + QStringLiteral(".hfm")));
}

void TestZepForm::textDropsStayText() {
  QMimeData mime;
  mime.setText(QStringLiteral("du texte"));
  QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  // The same event goes to both widgets, and the handler records its answer in it. It is therefore
  // read after each delivery, before the next one can change it.
  QCoreApplication::sendEvent(form_.get(), &enter);
  QVERIFY(!enter.isAccepted());
  QCoreApplication::sendEvent(Log()->viewport(), &enter);
  QVERIFY(enter.isAccepted());  // the log's own
  // An offered piece of text must not start any work, whichever widget it hovers over.
  QVERIFY(Idle());
}

void TestZepForm::enterPressesFocusedButton_data() {
  QTest::addColumn<QString>("button");
  QTest::addColumn<int>("key");
  QTest::addColumn<QString>("title");
  QTest::newRow("Return, compression")
      << "CompressButton" << int(Qt::Key_Return) << "Choisissez le fichier à compresser";
  QTest::newRow("Enter, decompression")
      << "DecompressButton" << int(Qt::Key_Enter) << "Choisissez le fichier à décompresser";
  QTest::newRow("Space, compression")
      << "CompressButton" << int(Qt::Key_Space) << "Choisissez le fichier à compresser";
}

void TestZepForm::enterPressesFocusedButton() {
  QFETCH(QString, button);
  QFETCH(int, key);
  QFETCH(QString, title);
  QString seen;
  ModalDriver driver;
  driver.Then([&](QWidget* modal) {
    seen = modal->windowTitle();
    Cancel(modal);
  });
  // The key is sent to the button that has the focus. Qt's push buttons react to Space by
  // themselves, while Return and Enter outside a dialog need the window's help, hence a row for
  // each.
  Button(qPrintable(button))->setFocus();
  QTest::keyClick(Button(qPrintable(button)), Qt::Key(key));
  QTRY_VERIFY(driver.AllDone());
  QCOMPARE(seen, title);
  QCOMPARE(driver.Unexpected(), QStringList());
}

void TestZepForm::desktopIconsAreTransparentAround_data() {
  QTest::addColumn<int>("size");
  for (int size : {16, 24, 48, 64, 128}) QTest::newRow(qPrintable(QString::number(size))) << size;
}

void TestZepForm::desktopIconsAreTransparentAround() {
  QFETCH(int, size);
  const QImage image(QStringLiteral(":/icons/zep-%1.png").arg(size));
  QCOMPARE(image.size(), QSize(size, size));
  QVERIFY(image.hasAlphaChannel());
  // Corners clear, the middle of the sheet drawn.
  for (const QPoint corner : {QPoint(0, 0), QPoint(size - 1, 0), QPoint(0, size - 1)}) {
    // The three corners tested are fully clear, so the icon shows no square background on a
    // desktop.
    QCOMPARE(qAlpha(image.pixel(corner)), 0);
  }
  QCOMPARE(qAlpha(image.pixel(size / 2, size / 2)), 255);
  // Each size is also part of the window's icon, so the desktop can pick one instead of scaling
  // another.
  QVERIFY(form_->windowIcon().availableSizes().contains(QSize(size, size)));
}

void TestZepForm::exceptionFromHandlerShowsBoxAndLoopGoesOn() {
  const QString big = InDir(QStringLiteral("gros.bin"));
  // Made before the limit is set, as building this much data could otherwise fail in the test
  // itself.
  WriteFile(big, QByteArray(kBigFile, 'z'));
  const QString small = InDir(QStringLiteral("petit.txt"));
  WriteFile(small, "abracadabra");

  BoxSeen box;
  ModalDriver driver;
  driver
      .Then([&](QWidget* modal) {
        // From here on the codec cannot get its buffers (a few hundred
        // KiB for a file it maps).
        g_fail_allocations_from = std::size_t{256} << 10;
        // Choosing comes after the limit is set and within the same action. The dialog was built
        // with memory to spare, and the codec starts with the limit in force.
        Choose(modal, big);
      })
      .Then([&](QWidget* modal) {
        // Lifted before the box is read, so that neither the test nor the rest of the window's
        // handling meets the limit again.
        g_fail_allocations_from = std::numeric_limits<std::size_t>::max();
        ReadBox (&box)(modal);
      });
  QTest::mouseClick(Button("CompressButton"), Qt::LeftButton);
  // The codec throws on the worker; the window's thread shows it.
  QTRY_VERIFY(driver.AllDone());
  // The failed run must leave the window ready for the next one and not marked as working.
  QVERIFY(Idle());
  QCOMPARE(driver.Unexpected(), QStringList());
  QCOMPARE(box.text, QString::fromUtf8(hfm::text::kOutOfMemory));
  QCOMPARE(box.title, QCoreApplication::applicationName());
  QCOMPARE(box.icon, QMessageBox::Critical);
  // The handler stopped inside the codec: the start line stays, alone.
  QCOMPARE(DisplayLine()->text(), big);
  // No end line and no result line: this path differs from a codec failure, which writes all three
  // and opens no box.
  QCOMPARE(LogLines().size(), 1);
  QVERIFY(LogLines()[0].startsWith(QStringLiteral("Compression commencée à ")));

  // A second file on the same window shows that the exception left the worker and the event loop
  // usable.
  driver.Then([&](QWidget* modal) { Choose(modal, small); });
  QTest::mouseClick(Button("CompressButton"), Qt::LeftButton);
  QTRY_VERIFY_WITH_TIMEOUT(Idle(), kWorkTimeout);
  QVERIFY(driver.AllDone());
  QCOMPARE(driver.Unexpected(), QStringList());
  QCOMPARE(LogLines().size(), 3);
  QVERIFY(QFile::exists(small + QStringLiteral(".hfm")));
}

namespace {
// Throws `T` from its event handling.
template <typename T>
class Thrower : public QObject {
 public:
  explicit Thrower(T error) : error_(std::move(error)) {}
  // Throws for any event it is given. The static type T is what is thrown, so a handler for
  // std::bad_alloc can tell it from a std::runtime_error.
  bool event(QEvent*) override { throw error_; }

 private:
  T error_;
};
}  // namespace

void TestZepForm::escapingExceptionsAreShown_data() {
  QTest::addColumn<bool>("outOfMemory");
  QTest::addColumn<QString>("message");
  QTest::newRow("runtime_error") << false << "Panne simulée à l'écriture";
  QTest::newRow("bad_alloc") << true << QString::fromUtf8(hfm::text::kOutOfMemory);
}

void TestZepForm::escapingExceptionsAreShown() {
  QFETCH(bool, outOfMemory);
  QFETCH(QString, message);
  std::unique_ptr<QObject> thrower;
  // The template gives two unrelated classes, so both are held through their common base QObject,
  // to which the event is sent.
  if (outOfMemory) {
    thrower = std::make_unique<Thrower<std::bad_alloc>>(std::bad_alloc());
  } else {
    // toStdString() gives UTF-8. The accents in the message check that the box reads what() as
    // UTF-8 too.
    thrower =
        std::make_unique<Thrower<std::runtime_error>>(std::runtime_error(message.toStdString()));
  }
  BoxSeen box;
  ModalDriver driver;
  driver.Then(ReadBox(&box));
  QEvent event(QEvent::User);
  // sendEvent() goes through the application's notify(), which has to stop the exception there: Qt
  // does not support exceptions that pass through its event handling. The box is shown inside this
  // call, and the event then counts as not handled.
  QCOMPARE(QCoreApplication::sendEvent(thrower.get(), &event), false);
  QVERIFY(driver.AllDone());
  QCOMPARE(box.text, message);
  QCOMPARE(box.icon, QMessageBox::Critical);
  QCOMPARE(box.buttons, 1);
  // Events still flow.
  QTimer fired;
  QSignalSpy spy(&fired, &QTimer::timeout);
  fired.start(0);
  // A zero timer must still fire, which shows that the loop goes on after the error.
  QVERIFY(spy.wait(1000));
}

void TestZepForm::helpAndAbout_data() {
  QTest::addColumn<QString>("how");
  QTest::addColumn<bool>("about");  // go on to the about box
  QTest::newRow("F1") << "F1" << false;
  QTest::newRow("F1, then about") << "F1" << true;
  QTest::newRow("log menu, help") << "Aide" << false;
  QTest::newRow("log menu, about") << "À propos de ZEP" << true;
}

void TestZepForm::helpAndAbout() {
  QFETCH(QString, how);
  QFETCH(bool, about);
  BoxSeen help;
  BoxSeen seen_about;
  ModalDriver driver;
  // The about row from the menu skips the help window, so the queue must not expect it.
  if (how != u"À propos de ZEP") {
    driver.Then([&](QWidget* modal) {
      // Text that scrolls, not a message box that would outgrow the screen.
      auto* text = modal->findChild<QPlainTextEdit*>(QStringLiteral("HelpText"));
      QVERIFY(text != nullptr);
      QVERIFY(text->isReadOnly());
      // The help window is not a message box and ReadBox() cannot read it. Its title, text and
      // number of buttons are put into the same structure, with no icon.
      help = {modal->windowTitle(), text->toPlainText(), QMessageBox::NoIcon,
              static_cast<int>(modal->findChildren<QPushButton*>().size())};
      Press(modal, about ? QStringLiteral("À propos de ZEP") : QStringLiteral("Fermer"));
    });
  }
  // Queued after the help window's action, because the about box is opened from there in the F1
  // row.
  if (about) driver.Then(ReadBox(&seen_about));
  if (how == u"F1") {
    form_->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(form_.get()));
    QTest::keyClick(form_.get(), Qt::Key_F1);
  } else {
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(10, 10),
                            Log()->viewport()->mapToGlobal(QPoint(10, 10)));
    QCoreApplication::sendEvent(Log()->viewport(), &event);
    // The menu is open once the event has been handled, and the call has returned all the same. It
    // is found as the active popup, since the log creates it anew for the request.
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    QVERIFY(menu != nullptr);
    QAction* chosen = nullptr;
    for (QAction* action : menu->actions()) {
      if (action->text() == how) chosen = action;
    }
    QVERIFY(chosen != nullptr);
    // The log's own entries stay.
    QVERIFY(menu->actions().size() > 3);
    // The menu is closed before the action is triggered: an open popup takes the mouse and
    // keyboard, and the action brings up a modal window.
    menu->close();
    chosen->trigger();
  }
  QTRY_VERIFY(driver.AllDone());
  QCOMPARE(driver.Unexpected(), QStringList());
  if (how != u"À propos de ZEP") {
    QCOMPARE(help.title, QStringLiteral("Aide de ZEP"));
    QCOMPARE(help.buttons, 2);
    // Checks for the words a user would look up, the shortcuts among them, and leaves the wording
    // free.
    for (const char* part :
         {"« Compression »", "« Décompression »", "rouge", "Échap", "F1", "Ctrl+O", "Alt+C",
          "Ctrl+Maj+O", "Alt+D", "Ctrl+Q", "autre dossier", "attendent leur tour"}) {
      QVERIFY2(help.text.contains(QString::fromUtf8(part)), part);
    }
  }
  if (about) {
    QCOMPARE(seen_about.title, QStringLiteral("À propos de ZEP"));
    // The version macro is a string literal joined to its neighbours at compile time, so this row
    // follows the version by itself.
    QVERIFY(seen_about.text.startsWith(QStringLiteral("ZEP " ZEP_VERSION "\n")));
    QVERIFY(seen_about.text.contains(QStringLiteral("licence MIT")));
  }
}

void TestZepForm::parseArguments_data() {
  using Action = hfm::ui::Arguments::Action;
  QTest::addColumn<QStringList>("argv");
  // Enumerators travel through the data table as int, which QtTest can store and print without
  // registering a type.
  QTest::addColumn<int>("action");
  QTest::addColumn<QStringList>("files");
  QTest::addColumn<QStringList>("toolkit");  // after the program's name
  QTest::addColumn<QString>("error");
  QTest::newRow("nothing") << QStringList{} << int(Action::kRun) << QStringList{} << QStringList{}
                           << "";
  // A lone "-" is taken as a file name, not as an option.
  QTest::newRow("files") << QStringList{"a.txt", "b.hfm", "-"} << int(Action::kRun)
                         << QStringList{"a.txt", "b.hfm", "-"} << QStringList{} << "";
  QTest::newRow("help") << QStringList{"a.txt", "--help"} << int(Action::kHelp)
                        << QStringList{"a.txt"} << QStringList{} << "";
  QTest::newRow("-h") << QStringList{"-h"} << int(Action::kHelp) << QStringList{} << QStringList{}
                      << "";
  QTest::newRow("version") << QStringList{"--version"} << int(Action::kVersion) << QStringList{}
                           << QStringList{} << "";
  // Both options are given with --version first, and help is still the result, so the order does
  // not decide.
  QTest::newRow("help wins") << QStringList{"--version", "--help"} << int(Action::kHelp)
                             << QStringList{} << QStringList{} << "";
  // "--" ends the options: "--help" and "-x" behind it are file names, and "--" itself is dropped.
  QTest::newRow("after --") << QStringList{"--", "--help", "-x"} << int(Action::kRun)
                            << QStringList{"--help", "-x"} << QStringList{} << "";
  QTest::newRow("unknown long") << QStringList{"--bavard", "a.txt"} << int(Action::kUsageError)
                                << QStringList{} << QStringList{} << "option inconnue : --bavard";
  QTest::newRow("unknown short") << QStringList{"-d"} << int(Action::kUsageError) << QStringList{}
                                 << QStringList{} << "option inconnue : -d";
  // Three shapes of Qt option: "-style" takes the next argument as its value,
  // "--platform=offscreen" carries its own, and "-reverse" has none. Each goes to the toolkit's
  // list, so "fusion" is not mistaken for a file and "a.txt" is the one file left.
  QTest::newRow("Qt's options") << QStringList{"-style", "fusion", "a.txt", "--platform=offscreen",
                                               "-reverse"}
                                << int(Action::kRun) << QStringList{"a.txt"}
                                << QStringList{"-style", "fusion", "--platform=offscreen",
                                               "-reverse"}
                                << "";
  QTest::newRow("Qt's option without value")
      << QStringList{"a.txt", "-platform"} << int(Action::kUsageError) << QStringList{}
      << QStringList{} << "valeur manquante après -platform";
}

void TestZepForm::parseArguments() {
  QFETCH(QStringList, argv);
  QFETCH(int, action);
  QFETCH(QStringList, files);
  QFETCH(QStringList, toolkit);
  QFETCH(QString, error);
  argv.prepend(QStringLiteral("zep"));
  std::vector<std::string> storage;
  for (const QString& argument : argv) storage.push_back(argument.toStdString());
  // The views point into `storage`, so they are made after the last push_back(), which could move
  // the strings, and `storage` has to outlive their use.
  const hfm::ui::Arguments parsed =
      hfm::ui::ParseArguments(std::vector<std::string_view>(storage.begin(), storage.end()));
  const auto list = [](const std::vector<std::string>& items) {
    QStringList result;
    for (const std::string& item : items) result << QString::fromStdString(item);
    return result;
  };
  QCOMPARE(int(parsed.action), action);
  QCOMPARE(QString::fromStdString(parsed.error), error);
  // After a usage error only the action and the message count. The file lists are not compared,
  // and the empty ones in those rows say nothing about them.
  if (action == int(hfm::ui::Arguments::Action::kUsageError)) return;
  QCOMPARE(list(parsed.files), files);
  // The toolkit's list is laid out like a real argv, with the program's name in front, as Qt
  // expects. It is added here to keep the rows short.
  toolkit.prepend(QStringLiteral("zep"));
  QCOMPARE(list(parsed.toolkit), toolkit);
}

void TestZepForm::parseFileCommands_data() {
  using Command = hfm::ui::FileCommand;
  QTest::addColumn<QStringList>("argv");
  QTest::addColumn<int>("command");
  QTest::addColumn<QStringList>("files");
  QTest::addColumn<QString>("error");
  QTest::newRow("by name") << QStringList{"a.hfm"} << int(Command::kByName) << QStringList{"a.hfm"}
                           << "";
  // The option overrides the extension: "a.hfm" is to be compressed although its name would call
  // for the reverse.
  QTest::newRow("compress") << QStringList{"--compress", "a.hfm", "b"} << int(Command::kCompress)
                            << QStringList{"a.hfm", "b"} << "";
  QTest::newRow("decompress after the files")
      << QStringList{"a.hfm", "--decompress"} << int(Command::kDecompress) << QStringList{"a.hfm"}
      << "";
  QTest::newRow("said twice") << QStringList{"--compress", "--compress", "a"}
                              << int(Command::kCompress) << QStringList{"a"} << "";
  // The 0 and the empty list are fillers, since parseFileCommands() returns after checking the
  // error.
  QTest::newRow("both") << QStringList{"--compress", "a", "--decompress"} << 0 << QStringList{}
                        << "--compress et --decompress s'excluent";
  QTest::newRow("a file after --") << QStringList{"--", "--compress"} << int(Command::kByName)
                                   << QStringList{"--compress"} << "";
}

void TestZepForm::parseFileCommands() {
  QFETCH(QStringList, argv);
  QFETCH(int, command);
  QFETCH(QStringList, files);
  QFETCH(QString, error);
  argv.prepend(QStringLiteral("zep"));
  std::vector<std::string> storage;
  for (const QString& argument : argv) storage.push_back(argument.toStdString());
  const hfm::ui::Arguments parsed =
      hfm::ui::ParseArguments(std::vector<std::string_view>(storage.begin(), storage.end()));
  QCOMPARE(QString::fromStdString(parsed.error), error);
  // Keeps the error rows apart: there the action must be a usage error and the command has no
  // meaning.
  if (!error.isEmpty()) {
    QCOMPARE(parsed.action, hfm::ui::Arguments::Action::kUsageError);
    return;
  }
  QCOMPARE(int(parsed.command), command);
  QStringList given;
  for (const std::string& file : parsed.files) given << QString::fromStdString(file);
  QCOMPARE(given, files);
}

void TestZepForm::commandLineWithoutDisplay_data() {
  QTest::addColumn<QStringList>("arguments");
  QTest::addColumn<int>("exitCode");
  QTest::addColumn<QString>("out");  // how standard output begins
  QTest::addColumn<QString>("err");  // how standard error begins
  QTest::newRow("help") << QStringList{"--help"} << 0 << "Usage : zep "
                        << "";
  QTest::newRow("help among files") << QStringList{"a.txt", "--help"} << 0 << "Usage : zep "
                                    << "";
  QTest::newRow("version") << QStringList{"--version"} << 0 << "zep " ZEP_VERSION "\n"
                           << "";
  QTest::newRow("unknown option") << QStringList{"--aide"} << 2 << ""
                                  << "zep: option inconnue : --aide\nUsage : zep ";
}

void TestZepForm::commandLineWithoutDisplay() {
  QFETCH(QStringList, arguments);
  QFETCH(int, exitCode);
  QFETCH(QString, out);
  QFETCH(QString, err);
  QProcess zep;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  // Without these variables the program cannot find a display, and a graphical application object
  // would fail to start. The options therefore have to be answered before one is created.
  // QT_QPA_PLATFORM is removed too, as the offscreen platform of this test would hide the
  // difference.
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
    environment.remove(QString::fromLatin1(name));
  }
  zep.setProcessEnvironment(environment);
  zep.setWorkingDirectory(dir_->path());
  zep.start(QStringLiteral(ZEP_PROGRAM), arguments);
  QVERIFY(zep.waitForFinished(kWorkTimeout));
  QCOMPARE(zep.exitStatus(), QProcess::NormalExit);
  QCOMPARE(zep.exitCode(), exitCode);
  const QString stdout_text = QString::fromUtf8(zep.readAllStandardOutput());
  const QString stderr_text = QString::fromUtf8(zep.readAllStandardError());
  // An empty expectation means that the stream must be silent, not that anything will do. Without
  // the distinction, startsWith("") would accept any text.
  QVERIFY2(out.isEmpty() ? stdout_text.isEmpty() : stdout_text.startsWith(out),
           qPrintable(stdout_text));
  QVERIFY2(err.isEmpty() ? stderr_text.isEmpty() : stderr_text.startsWith(err),
           qPrintable(stderr_text));
  // Never a file named after an option.
  QCOMPARE(QDir(dir_->path()).entryList(QDir::Files | QDir::Hidden), QStringList());
}

void TestZepForm::timeToStr_data() {
  QTest::addColumn<QString>("locale");
  QTest::addColumn<QString>("expected");
  QTest::newRow("C") << "C"
                     << "14:05:09";
  QTest::newRow("French") << "fr_FR"
                          << "14:05:09";
  QTest::newRow("German") << "de_DE"
                          << "14:05:09";
  QTest::newRow("US English, 12-hour") << "en_US"
                                       << "2:05:09 PM";
  QTest::newRow("Danish, dots") << "da_DK"
                                << "14.05.09";
  QTest::newRow("Basque, zone in brackets") << "eu_ES"
                                            << "14:05:09";
  // The letters "h", "min" and "s" are part of the locale's own pattern. Removing the time zone
  // must not take them along.
  QTest::newRow("quoted letters kept") << "fr_CA"
                                       << "14 h 05 min 09 s";
}

void TestZepForm::timeToStr() {
  QFETCH(QString, locale);
  QFETCH(QString, expected);
  // 14:05:09 is an hour past noon with minutes and seconds below ten, so a 12-hour clock and lost
  // zeros both show in the result.
  QCOMPARE(hfm::ui::TimeToStr(QTime(14, 5, 9), QLocale(locale)), expected);
}

void TestZepForm::timeToStrDropsTimeZoneInEveryLocale() {
  const QTime time(14, 5, 9);
  // Covers every locale that Qt knows, so a pattern that a new Qt release changes is tested
  // without adding a row.
  const QList<QLocale> locales =
      QLocale::matchingLocales(QLocale::AnyLanguage, QLocale::AnyScript, QLocale::AnyTerritory);
  for (const QLocale& locale : locales) {
    const QString text = hfm::ui::TimeToStr(time, locale);
    // The zone as this locale writes it, which is the text that must not be found in the result.
    const QString zone = locale.toString(time, QStringLiteral("t"));
    QVERIFY2(!text.isEmpty(), qPrintable(locale.name()));
    // Taking a zone out of a pattern can leave its surroundings behind: a space at either end, a
    // final comma, or a pair of empty brackets.
    QVERIFY2(!text.front().isSpace() && !text.back().isSpace() && text.back() != u',' &&
                 !text.contains(QStringLiteral("()")) && !text.contains(QStringLiteral("[]")),
             qPrintable(locale.name() + QStringLiteral(": ") + text));
    // An empty zone has to be skipped, because every string contains the empty string and the
    // check would fail.
    if (!zone.isEmpty())
      QVERIFY2(!text.contains(zone), qPrintable(locale.name() + QStringLiteral(": ") + text));
  }
}

// A folder dropped on the window becomes one ".tar.hfm" beside it; opened
// again, the archive comes back as the same tree.
void TestZepForm::folderGoesIntoOneArchiveAndComesBack() {
  const QString folder = InDir(QStringLiteral("Photos été"));
  const QString archive = folder + QStringLiteral(".tar.hfm");
  MakeFolder(folder);
  // A second copy is kept as the reference, since the folder itself is removed before it is
  // restored.
  QVERIFY(Copy(folder, InDir(QStringLiteral("copie"))));
  QVERIFY(Drop(form_.get(), {folder}));
  QTRY_VERIFY_WITH_TIMEOUT(Idle(), kWorkTimeout);
  QStringList lines = LogLines();
  // The usual three lines and one more for the FIFO, which is reported as left out and not as an
  // error.
  QCOMPARE(lines.size(), 4);
  QVERIFY2(lines[0].startsWith(QStringLiteral("Compression commencée à ")), qPrintable(lines[0]));
  QVERIFY2(lines[1].startsWith(QStringLiteral("Compression terminée à ")), qPrintable(lines[1]));
  QVERIFY2(lines[2].startsWith(archive + QStringLiteral(" compressé de ")), qPrintable(lines[2]));
  QCOMPARE(lines[3], About(folder + QStringLiteral("/tube"),
                           QStringLiteral("fichier spécial laissé hors de l'archive "
                                          "(périphérique, tube ou socket)")));
  QVERIFY(!ShownAsError(2));
  QVERIFY(!ShownAsError(3));
  // The window's files carry their trailer: hfm -t would check it.
  THuffman check;
  // Decompresses the archive with the codec itself, without the window, into a .tar file beside
  // it. Afterwards the codec can say whether its single member was checked against a trailer.
  QVERIFY(check.Decompress(QFile::encodeName(archive).toStdString(),
                           QFile::encodeName(InDir(QStringLiteral("x.tar"))).toStdString()));
  QVERIFY(check.GetMembers().size() == 1 && check.GetMembers()[0].checked);

  // The folder must be gone, or the window would ask about replacing it and the comparison below
  // could pass on the old files.
  QVERIFY(QDir(folder).removeRecursively());
  ModalDriver driver;
  driver.Then([](QWidget* modal) { Press(modal, QStringLiteral("Restaurer le dossier")); });
  form_->OpenFiles({archive});
  QTRY_VERIFY_WITH_TIMEOUT(Idle(), kWorkTimeout);
  QVERIFY(driver.AllDone());
  QCOMPARE(driver.Unexpected(), QStringList());
  // The FIFO was left out of the archive, so it is taken from the reference too. Otherwise diff
  // would report it as a difference.
  QVERIFY(QFile::remove(InDir(QStringLiteral("copie/tube"))));
  QVERIFY(SameTree(InDir(QStringLiteral("copie")), folder));
  lines = LogLines();
  QCOMPARE(lines.size(), 3);
  QVERIFY2(lines[0].startsWith(QStringLiteral("Décompression commencée à ")), qPrintable(lines[0]));
  QVERIFY2(lines[1].startsWith(QStringLiteral("Décompression terminée à ")), qPrintable(lines[1]));
  // The path is escaped because its dots would otherwise match any character. Six elements fit the
  // folder itself, two sub-folders, two files and the link. The number of bytes is left open.
  QVERIFY2(QRegularExpression(QStringLiteral("^%1 : Dossier restauré : 6 éléments, \\d+ octets$")
                                  .arg(QRegularExpression::escape(archive)))
               .match(lines[2])
               .hasMatch(),
           qPrintable(lines[2]));
  QCOMPARE(DotEntries(), QStringList());
}

void TestZepForm::archiveQuestion_data() {
  QTest::addColumn<QString>("answer");  // a button, or Enter or Escape
  QTest::addColumn<bool>("folder");     // the folder is restored
  QTest::addColumn<bool>("tar");        // the .tar file is restored
  QTest::newRow("folder") << "Restaurer le dossier" << true << false;
  QTest::newRow("Enter, the default") << "Enter" << true << false;
  // The "tar" column stands for the middle way: the archive is decompressed but the folder is not
  // unpacked.
  QTest::newRow("tar file") << "Restaurer le fichier .tar" << false << true;
  QTest::newRow("cancel") << "Annuler" << false << false;
  QTest::newRow("Escape") << "Escape" << false << false;
  // Each answer's underlined letter.
  QTest::newRow("Alt+D, the folder") << "Alt+D" << true << false;
  QTest::newRow("Alt+T, the tar file") << "Alt+T" << false << true;
  QTest::newRow("Alt+A") << "Alt+A" << false << false;
}

// The "Décompression" button on a ".tar.hfm" asks once, the folder first.
void TestZepForm::archiveQuestion() {
  QFETCH(QString, answer);
  QFETCH(bool, folder);
  QFETCH(bool, tar);
  const QString tree = InDir(QStringLiteral("Vacances"));
  const QString archive = tree + QStringLiteral(".tar.hfm");
  MakeFolder(tree);
  // The window makes the archive itself. Nothing stands at the output path yet, so no question
  // comes up and no driver is needed.
  form_->OpenFiles({tree});
  QTRY_VERIFY_WITH_TIMEOUT(Idle(), kWorkTimeout);
  QVERIFY(QFile::exists(archive));
  // With the folder removed, its presence at the end can come only from a restoration.
  QVERIFY(QDir(tree).removeRecursively());

  QString title;
  QString text;
  QString default_button;
  ModalDriver driver;
  // First the file dialog, then the question about the archive. Both answers are queued, since
  // both windows open one after the other from a single click.
  driver.Then([&](QWidget* modal) { Choose(modal, archive); }).Then([&](QWidget* modal) {
    auto* box = qobject_cast<QMessageBox*>(modal);
    QVERIFY(box != nullptr);
    title = box->windowTitle();
    text = box->text();
    default_button = Caption(box->defaultButton());
    if (answer == u"Enter" || answer == u"Escape") {
      QTest::keyClick(box, answer == u"Enter" ? Qt::Key_Return : Qt::Key_Escape);
    } else if (answer.startsWith(u"Alt+")) {
      hfm::testing::KeyIn(box, QKeySequence(answer));
    } else {
      Press(modal, answer);
    }
  });
  QTest::mouseClick(Button("DecompressButton"), Qt::LeftButton);
  QTRY_VERIFY_WITH_TIMEOUT(Idle(), kWorkTimeout);
  QVERIFY(driver.AllDone());
  QCOMPARE(driver.Unexpected(), QStringList());
  QCOMPARE(title, QStringLiteral("Archive d'un dossier"));
  QCOMPARE(text, QStringLiteral("« Vacances.tar.hfm » est l'archive d'un dossier. Faut-il "
                                "restaurer le dossier « Vacances », ou seulement le fichier "
                                "« Vacances.tar » ?"));
  QCOMPARE(default_button, QStringLiteral("Restaurer le dossier"));
  QCOMPARE(QFileInfo(tree).isDir(), folder);
  // Together with the check above this shows that each answer gives exactly its own result: the
  // folder, the .tar file or neither.
  QCOMPARE(QFileInfo(tree + QStringLiteral(".tar")).isFile(), tar);
  // Refusing leaves a single line in the log, as no run was started. Either restoration writes the
  // usual three.
  if (!folder && !tar) {
    QCOMPARE(LogLines(),
             QStringList{About(archive, QStringLiteral("ignoré, rien n'a été restauré"))});
  } else {
    QCOMPARE(LogLines().size(), 3);
  }
  // Unpacking may work in a temporary folder. None may be left, whatever the answer was.
  QCOMPARE(DotEntries(), QStringList());
}

void TestZepForm::existingFolderIsReplacedWhole_data() {
  QTest::addColumn<QString>("answer");
  QTest::newRow("replace") << "Remplacer";
  QTest::newRow("keep") << "Annuler";
}

// An existing folder is asked about as a whole and never merged into.
void TestZepForm::existingFolderIsReplacedWhole() {
  QFETCH(QString, answer);
  const QString tree = InDir(QStringLiteral("Travail"));
  const QString archive = tree + QStringLiteral(".tar.hfm");
  MakeFolder(tree);
  form_->OpenFiles({tree});
  QTRY_VERIFY_WITH_TIMEOUT(Idle(), kWorkTimeout);
  QVERIFY(QDir(tree).removeRecursively());
  QVERIFY(QDir().mkpath(tree + QStringLiteral("/ancien")));
  // A file that is not in the archive, placed in a folder of the same name. It shows afterwards
  // whether the old folder is still there.
  WriteFile(tree + QStringLiteral("/ancien/garder.txt"), "ancien");

  QString asked;
  QString title;
  ModalDriver driver;
  driver.Then([](QWidget* modal) { Press(modal, QStringLiteral("Restaurer le dossier")); })
      .Then([&](QWidget* modal) {
        // Two questions follow each other: what to restore, then whether the existing folder may
        // go. The second one is recorded.
        asked = qobject_cast<QMessageBox*>(modal)->text();
        title = modal->windowTitle();
        Press(modal, answer);
      });
  form_->OpenFiles({archive});
  QTRY_VERIFY_WITH_TIMEOUT(Idle(), kWorkTimeout);
  QVERIFY(driver.AllDone());
  QCOMPARE(asked, QStringLiteral("Le dossier « %1 » existe déjà. Faut-il le remplacer, avec tout "
                                 "ce qu'il contient ?")
                      .arg(tree));
  QCOMPARE(title, QStringLiteral("Dossier existant"));
  const bool replaced = answer == u"Remplacer";
  QCOMPARE(QFile::exists(tree + QStringLiteral("/ancien/garder.txt")), !replaced);
  // Read with the line above: replaced means that the old file is gone and the archived one is
  // there, kept means the reverse. Merging would leave both files and fail one of the two checks.
  QCOMPARE(QFile::exists(tree + QStringLiteral("/sous/a.txt")), replaced);
  if (!replaced) {
    QCOMPARE(LogLines(), QStringList{About(archive, QStringLiteral("ignoré, le dossier « %1 » "
                                                                   "existe déjà")
                                                        .arg(tree))});
  }
  QCOMPARE(DotEntries(), QStringList());
}

void TestZepForm::folderCancelLeavesNothing_data() {
  QTest::addColumn<bool>("compress");
  QTest::newRow("compression") << true;
  QTest::newRow("restoration") << false;
}

void TestZepForm::folderCancelLeavesNothing() {
  QFETCH(bool, compress);
  const QString tree = InDir(QStringLiteral("Gros"));
  const QString archive = tree + QStringLiteral(".tar.hfm");
  QVERIFY(QDir().mkpath(tree));
  // A long text in one file, so that the codec is still at work when the gate stops it.
  WriteFile(tree + QStringLiteral("/long.txt"), Prose(100000));
  // The archive for the restoration is made before the gate is installed, or this first run would
  // be held as well.
  if (!compress) {
    form_->OpenFiles({tree});
    QTRY_VERIFY_WITH_TIMEOUT(Idle(), kWorkTimeout);
    QVERIFY(QDir(tree).removeRecursively());
  }
  Gate gate;
  gate.Install(Work());
  ModalDriver driver;
  // Opening a folder asks nothing here, so an answer is queued for the restoration alone.
  if (!compress) {
    driver.Then([](QWidget* modal) { Press(modal, QStringLiteral("Restaurer le dossier")); });
  }
  form_->OpenFiles({compress ? tree : archive});
  QTRY_VERIFY_WITH_TIMEOUT(gate.Reached(), kWorkTimeout);
  // Pressed while the gate holds the codec, so part of the output already exists or is being
  // written.
  QTest::mouseClick(Button("CancelButton"), Qt::LeftButton);
  QTRY_VERIFY_WITH_TIMEOUT(Idle(), kWorkTimeout);
  QVERIFY(driver.AllDone());
  const QStringList lines = LogLines();
  QCOMPARE(lines.size(), 3);
  QVERIFY2(lines[1].startsWith(compress ? QStringLiteral("Compression annulée à ")
                                        : QStringLiteral("Décompression annulée à ")),
           qPrintable(lines[1]));
  QCOMPARE(lines[2], About(compress ? tree : archive, QStringLiteral("Opération annulée")));
  QVERIFY(!ShownAsError(2));
  // A cancelled compression leaves no archive, and a cancelled restoration keeps the one it was
  // reading. The folder is the opposite: the source stays in the first case, and in the second no
  // half-restored tree appears.
  QCOMPARE(QFile::exists(archive), !compress);
  QCOMPARE(QFile::exists(tree), compress);
  QCOMPARE(DotEntries(), QStringList());
}

// Written by hand and not with QTEST_MAIN, because the window needs the program's own application
// class: the tests of escaping exceptions and of French texts in Qt's dialogs run under it.
int main(int argc, char** argv) {
  // Both variables are read before the application object is created, as its construction could
  // already change the environment.
  g_lc_all = qgetenv("LC_ALL");
  g_lc_time_set = qEnvironmentVariableIsSet("LC_TIME");
  hfm::ui::Application application(argc, argv);
  TestZepForm test;
  // qExec() returns the number of failed tests, so the process ends with 0 only when none failed.
  // `test` is declared after the application and is therefore destroyed before it.
  return QTest::qExec(&test, argc, argv);
}

#include "tst_zep_form.moc"
