// SPDX-License-Identifier: MIT
// The main window driven as a user drives it: buttons clicked, the real file
// dialog filled in or cancelled, the real error boxes read and closed, files
// on disk. Runs headless (QT_QPA_PLATFORM=offscreen).
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QStyle>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>
#include <atomic>
#include <cstdlib>
#include <limits>
#include <memory>
#include <new>
#include <stdexcept>

#include "codec/file_names.h"
#include "codec/huffman.h"
#include "codec/status.h"
#include "tests/ui/modal_driver.h"
#include "ui/application.h"
#include "ui/toolkit.h"
#include "ui/zep_control.h"

// Allocations from this size on fail with std::bad_alloc: a real
// out-of-memory failure inside the codec (its input buffer), with no hook in
// the program itself.
namespace {
// Runs the real main window inside the test process and compares its widgets, log, message boxes
// and output files with expected values. init gives each test row a new window and folder; cleanup
// removes both and checks that no window is left. A click that opens a dialog blocks until the
// dialog closes, so a test queues its actions on a ModalDriver first and checks the results after
// the click. The allocation limit is shared by the whole process: one test lowers it, and cleanup
// resets it. main installs the program's own Application, whose handling of escaped exceptions is
// tested too.
std::atomic<std::size_t> g_fail_allocations_from{std::numeric_limits<std::size_t>::max()};

// The limit is inclusive: a request of exactly that size already throws. A request for 0 bytes
// asks malloc for 1, because malloc(0) may return null while operator new must return a real
// pointer.
void* Allocate(std::size_t size) {
  if (size >= g_fail_allocations_from.load(std::memory_order_relaxed)) {
    throw std::bad_alloc();
  }
  if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
  throw std::bad_alloc();
}
}  // namespace

// These replace the global operators for the whole test program, Qt's and the codec's use of new
// included where they resolve to them. Static objects may allocate before main; the limit is
// constant-initialised to the maximum, so those calls pass.
void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
// Blocks come from std::malloc, so each form of delete has to hand them to std::free. The sized
// forms ignore the size.
void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t) noexcept { std::free(block); }

using hfm::testing::AsFileDialog;
using hfm::testing::BoxSeen;
using hfm::testing::Cancel;
using hfm::testing::Choose;
using hfm::testing::Listed;
using hfm::testing::ModalDriver;
using hfm::testing::ReadBox;

namespace {

// 8 << 20 is 8,388,608 bytes. Half of it serves as the allocation limit, well above what the
// dialog and the widgets ask for at once.
constexpr std::size_t kBigFile = 8 << 20;

// The checks return from this helper only, so after a failure the test goes on with a missing or
// short file, already marked as failed. The file is flushed and closed when `file` goes out of
// scope.
void WriteFile(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  QVERIFY(file.open(QIODevice::WriteOnly));
  QCOMPARE(file.write(bytes), bytes.size());
}

// A file that cannot be opened gives the same empty result as an empty one, so a comparison proves
// something only against content that is not empty.
QByteArray ReadFile(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The codec's own message for an operation, to compare with the log.
QString CodecMessage(bool compress, const QString& input, const QString& output) {
  // The operation really runs again on these paths, so a test must check the window's own output
  // before it calls this, and the input must still exist.
  THuffman huffman;
  // The codec takes paths as byte strings; encodeName gives the bytes the file system expects,
  // which matters for names such as "notes été.txt".
  const std::string in = QFile::encodeName(input).toStdString();
  const std::string out = QFile::encodeName(output).toStdString();
  compress ? huffman.Compress(in, out) : huffman.Decompress(in, out);
  return QString::fromStdString(huffman.GetResultMessage());
}

// Accepts one character that is not a digit between the parts, so "14:05:09", "2:05:09 PM" and
// "14.05.09" match but "14 h 05 min 09 s" does not.
const QRegularExpression kTimeOfDay(QStringLiteral("\\d{1,2}\\D\\d{2}\\D\\d{2}"));

}  // namespace

class TestZepControl : public QObject {
  Q_OBJECT

 private slots:
  // Qt Test calls init and cleanup around each data row, not just once per function, so rows
  // cannot see each other's window or files.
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

  void compressionThenDecompression();
  void cancelChangesNothing_data();
  void cancelChangesNothing();
  void refusedNames_data();
  void refusedNames();
  void codecFailureLogsThreeLines_data();
  void codecFailureLogsThreeLines();

  void exceptionFromHandlerShowsBoxAndLoopGoesOn();
  void escapingExceptionsAreShown_data();
  void escapingExceptionsAreShown();

  void timeToStr_data();
  void timeToStr();
  void timeToStrDropsTimeZoneInEveryLocale();

 private:
  template <typename T>
  T* Control(const char* name) {
    // The lookup needs both the object name and the type to match and gives null otherwise. The
    // helpers below pass that result on unchecked, so renaming a control in the form means
    // renaming it here.
    return form_->findChild<T*>(QString::fromLatin1(name));
  }
  QPushButton* Button(const char* name) { return Control<QPushButton>(name); }
  QLineEdit* DisplayLine() { return Control<QLineEdit>("DisplayLine"); }
  QPlainTextEdit* Log() { return Control<QPlainTextEdit>("ZEPRichEdit"); }
  // An empty log still splits into one empty string. A size of 1 therefore does not prove that a
  // line was written; the text has to be checked as well.
  QStringList LogLines() { return Log()->toPlainText().split(u'\n'); }
  QString InDir(const QString& name) const { return dir_->filePath(name); }

  // Seeds the path field and the log, as an earlier command would leave them.
  void SeedState() {
    // The values differ from anything a command writes, so a test can tell an untouched field or
    // log from one that was filled again.
    DisplayLine()->setText(QStringLiteral("/avant/commande.txt"));
    Log()->setPlainText(QStringLiteral("ligne 1\nligne 2\nligne 3"));
  }

  std::unique_ptr<TZEPForm> form_;
  std::unique_ptr<QTemporaryDir> dir_;
};

// A failed check in here makes Qt Test skip the test function for that row, so the tests can use
// form_ and dir_ without checking them.
void TestZepControl::init() {
  dir_ = std::make_unique<QTemporaryDir>();
  QVERIFY(dir_->isValid());
  form_ = std::make_unique<TZEPForm>();
  form_->show();
  // Clicks and the isVisible() checks in the tab walk need a window that is really shown, not one
  // whose show() was merely called.
  QVERIFY(QTest::qWaitForWindowExposed(form_.get()));
}

void TestZepControl::cleanup() {
  // Comes first, so that a test which stopped with the limit lowered cannot make the teardown or
  // the next row run out of memory.
  g_fail_allocations_from = std::numeric_limits<std::size_t>::max();
  // The window goes before the folder, so nothing in it still refers to the folder when that is
  // deleted.
  form_.reset();
  dir_.reset();
  QVERIFY(QApplication::activeModalWidget() == nullptr);
  // Retried rather than checked once, because widgets released through deleteLater() disappear
  // only when events are processed.
  QTRY_VERIFY(QApplication::topLevelWidgets().isEmpty());
}

void TestZepControl::controlGeometry_data() {
  QTest::addColumn<QString>("name");
  QTest::addColumn<QRect>("rect");
  QTest::addColumn<int>("tabPosition");
  // The rectangles are x, y, width, height in window coordinates. The right edges line up: the
  // decompression button ends at 472 + 161 = 633, as do the log and the path field at 24 + 609.
  QTest::newRow("compress button") << "CompressButton" << QRect(24, 24, 177, 41) << 0;
  QTest::newRow("decompress button") << "DecompressButton" << QRect(472, 24, 161, 41) << 1;
  // The log comes before the path field in the tab order although it lies below it on the screen.
  QTest::newRow("log") << "ZEPRichEdit" << QRect(24, 128, 609, 145) << 2;
  QTest::newRow("path field") << "DisplayLine" << QRect(24, 86, 609, 21) << 3;
}

void TestZepControl::controlGeometry() {
  QFETCH(QString, name);
  QFETCH(QRect, rect);
  QFETCH(int, tabPosition);
  auto* control = form_->findChild<QWidget*>(name);
  QVERIFY(control != nullptr);
  QCOMPARE(control->geometry(), rect);

  // The tab chain from the compression button, as Tab walks it.
  QStringList chain;
  // The focus chain is a ring that also holds widgets Tab does not stop at. The walk begins at the
  // compression button, which gives it position 0, and ends on coming back to it; the test is at
  // the bottom of the loop because start and end are the same widget.
  QWidget* widget = Button("CompressButton");
  do {
    // Positions count only real Tab stops: a widget that refuses Tab focus, is hidden or belongs
    // to another window would shift the numbers.
    if ((widget->focusPolicy() & Qt::TabFocus) && widget->isVisible() &&
        widget->window() == form_.get()) {
      chain << widget->objectName();
    }
    widget = widget->nextInFocusChain();
  } while (widget != Button("CompressButton"));
  // indexOf gives -1 for a control that Tab never reaches, which matches none of the expected
  // positions.
  QCOMPARE(chain.indexOf(name), tabPosition);
}

void TestZepControl::windowIsFixedWithCaptions() {
  // Equal size, minimum and maximum are what keep the user from resizing the window.
  QCOMPARE(form_->size(), QSize(662, 300));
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

void TestZepControl::textsFitTheirRectangles_data() {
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

void TestZepControl::textsFitTheirRectangles() {
  QFETCH(QString, name);
  QFETCH(QString, text);
  auto* control = form_->findChild<QWidget*>(name);
  QVERIFY(control != nullptr);
  const QFontMetrics metrics = control->fontMetrics();
  // The style decides how much of a control is left for text, so the room is computed instead of
  // fixed. With a 2 px frame and a 6 px margin, for example, the 177 px button would leave 177 - 4
  // - 12 = 161 px.
  const int frame = control->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, control);
  QSize room = control->size() - QSize(2 * frame, 2 * frame);
  if (auto* button = qobject_cast<QPushButton*>(control)) {
    const int margin = button->style()->pixelMetric(QStyle::PM_ButtonMargin, nullptr, button);
    room -= QSize(2 * margin, 2 * margin);
  } else if (auto* log = qobject_cast<QPlainTextEdit*>(control)) {
    const int margin = static_cast<int>(log->document()->documentMargin());
    // The viewport already excludes the frame and the permanent scroll bar, so this replaces the
    // room computed above instead of reducing it further.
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

void TestZepControl::iconIsSixteenColourAndOpaque() {
  QFile file(QStringLiteral(":/icons/zep.ico"));
  QVERIFY(file.open(QIODevice::ReadOnly));
  const QByteArray ico = file.readAll();
  // QByteArray holds plain char, which may be signed; without the cast a byte such as 0x80 could
  // turn negative and spoil the sums. Words are stored low byte first, so the bytes 04 00 read as
  // 4.
  const auto byte = [&ico](int at) { return static_cast<quint8>(ico.at(at)); };
  const auto word = [&](int at) { return byte(at) | byte(at + 1) << 8; };
  // File header, one directory entry, bitmap header, 16 palette entries of 4 bytes, 32 rows of 16
  // bytes at two pixels per byte, and a mask of 32 rows of 4 bytes: 766 bytes in all. The fixed
  // offsets below rely on this layout.
  QCOMPARE(ico.size(), 6 + 16 + 40 + 16 * 4 + 32 * 16 + 32 * 4);
  QCOMPARE(word(2), 1);  // an icon
  QCOMPARE(word(4), 1);  // one image
  QCOMPARE(byte(6), 32);
  QCOMPARE(byte(7), 32);
  QCOMPARE(byte(8), 16);  // colours
  QCOMPARE(word(12), 4);  // bits per pixel
  // The bitmap header starts at 6 + 16 = 22 and states the depth again 14 bytes in; both places
  // must agree.
  QCOMPARE(word(22 + 14), 4);
  // The standard palette, stored blue, green, red, 0.
  const quint32 standard[16] = {0x000000, 0x800000, 0x008000, 0x808000, 0x000080, 0x800080,
                                0x008080, 0xC0C0C0, 0x808080, 0xFF0000, 0x00FF00, 0xFFFF00,
                                0x0000FF, 0xFF00FF, 0x00FFFF, 0xFFFFFF};
  for (int i = 0; i < 16; ++i) {
    // Entry 1 starts at 22 + 40 + 4 = 66: blue at 66, green at 67, red at 68. With red 0x80 and
    // the others 0 it is put together as 0x800000.
    const int at = 22 + 40 + 4 * i;
    QCOMPARE(quint32(byte(at + 2) << 16 | byte(at + 1) << 8 | byte(at)), standard[i]);
  }
  // The transparency mask is all zero: every pixel opaque.
  QCOMPARE(ico.right(32 * 4), QByteArray(32 * 4, '\0'));

  // The bytes are decoded by Qt as well, which proves that the file is a readable icon and not
  // just one with the right numbers in it.
  const QImage image = QImage::fromData(ico, "ICO");
  QCOMPARE(image.size(), QSize(32, 32));
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 32; ++x) QCOMPARE(qAlpha(image.pixel(x, y)), 255);
  }
  for (int size : {48, 64, 128}) {
    // A missing or unreadable resource gives a null image of size 0 x 0, so the size check covers
    // that case too.
    QCOMPARE(QImage(QStringLiteral(":/icons/zep-%1.png").arg(size)).size(), QSize(size, size));
  }
}

void TestZepControl::dialogSettings_data() {
  QTest::addColumn<QString>("how");
  QTest::addColumn<QString>("title");
  QTest::addColumn<QString>("initialName");
  QTest::newRow("compress button") << "CompressButton"
                                   << "Choisissez le fichier à compresser"
                                   << "*.*";
  // A click on the bare window surface is expected to act like the compression button, hence the
  // same title and pattern.
  QTest::newRow("window background") << "background"
                                     << "Choisissez le fichier à compresser"
                                     << "*.*";
  QTest::newRow("decompress button") << "DecompressButton"
                                     << "Choisissez le fichier à décompresser"
                                     << "*.hfm";
}

void TestZepControl::dialogSettings() {
  QFETCH(QString, how);
  QFETCH(QString, title);
  QFETCH(QString, initialName);
  ModalDriver driver;
  // A failed check leaves only this lambda. The driver then sees the failed test and closes the
  // dialog, so the click below still returns.
  driver.Then([&](QWidget* modal) {
    QFileDialog* dialog = AsFileDialog(modal);
    QVERIFY(dialog != nullptr);
    QCOMPARE(dialog->windowTitle(), title);
    // "fileNameEdit" is the object name inside Qt's own dialog. A native dialog has no such child,
    // so this and the other lookups depend on DontUseNativeDialog.
    QCOMPARE(dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->text(), initialName);
    QCOMPARE(dialog->nameFilters(), QStringList{QStringLiteral("Fichiers (*.hfm)")});
    QCOMPARE(dialog->fileMode(), QFileDialog::AnyFile);
    QCOMPARE(dialog->acceptMode(), QFileDialog::AcceptOpen);
    QVERIFY(dialog->testOption(QFileDialog::DontUseNativeDialog));
    // Qt's own labels, in French.
    auto* buttons = dialog->findChild<QDialogButtonBox*>();
    // The "&" that marks the keyboard shortcut is part of the text and is removed before
    // comparing.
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
  QVERIFY(driver.AllDone());
  QCOMPARE(driver.Unexpected(), QStringList());
}

void TestZepControl::dialogListsByPattern() {
  // The name without a dot is the telling case: a literal reading of "*.*" would leave it out.
  for (const char* name : {"a.txt", "b.hfm", "sans_extension"}) {
    WriteFile(InDir(QString::fromLatin1(name)), "x");
  }
  const QStringList every = {"a.txt", "b.hfm", "sans_extension"};
  ModalDriver driver;
  driver
      .Then([&](QWidget* modal) {
        QFileDialog* dialog = AsFileDialog(modal);
        QVERIFY(dialog != nullptr);
        // The dialog fills its list in the background, so the list is compared with retries. These
        // run the event loop inside the action, and the driver's busy_ flag keeps its timer from
        // starting the next action meanwhile.
        dialog->setDirectory(dir_->path());
        // "*.*" lists every file, those without a dot included.
        QTRY_COMPARE(Listed(dialog), every);
        // A typed pattern re-filters and the dialog stays open.
        Choose(modal, QStringLiteral("*.txt"));
        QVERIFY(dialog->isVisible());
        QTRY_COMPARE(Listed(dialog), QStringList{"a.txt"});
        // The typed pattern changes what is listed but not the filter shown in the type box.
        QCOMPARE(dialog->findChild<QComboBox*>(QStringLiteral("fileTypeCombo"))->currentText(),
                 QStringLiteral("Fichiers (*.hfm)"));
        Cancel(modal);
      })
      .Then([&](QWidget* modal) {
        QFileDialog* dialog = AsFileDialog(modal);
        QVERIFY(dialog != nullptr);
        // The list must show b.hfm alone although the first dialog was left on "*.txt": the
        // pattern typed there may not carry over.
        dialog->setDirectory(dir_->path());
        QTRY_COMPARE(Listed(dialog), QStringList{"b.hfm"});
        Cancel(modal);
      });
  // The clicks must come in the order of the queued actions, since the driver hands the next
  // action to whichever window opens.
  QTest::mouseClick(Button("CompressButton"), Qt::LeftButton);
  QTest::mouseClick(Button("DecompressButton"), Qt::LeftButton);
  QVERIFY(driver.AllDone());
  QCOMPARE(driver.Unexpected(), QStringList());
}

void TestZepControl::compressionThenDecompression() {
  // The space and the accented letters take the name through the dialog, the codec and the log,
  // where a wrong encoding would show.
  const QString original = InDir(QStringLiteral("notes été.txt"));
  const QString compressed = original + QStringLiteral(".hfm");
  QByteArray content;
  // Repetitive text with few distinct characters, long enough for the saving to outweigh what the
  // format adds; the size check further down needs that.
  for (int i = 0; i < 200; ++i)
    content += "Le codage de Huffman, ligne " + QByteArray::number(i) + "\n";
  WriteFile(original, content);

  ModalDriver driver;
  driver.Then([&](QWidget* modal) { Choose(modal, original); });
  QTest::mouseClick(Button("CompressButton"), Qt::LeftButton);
  QVERIFY(driver.AllDone());
  QCOMPARE(DisplayLine()->text(), original);
  QVERIFY(QFile::exists(compressed));
  QStringList lines = LogLines();
  QCOMPARE(lines.size(), 3);
  QVERIFY2(lines[0].startsWith(QStringLiteral("Compression commencée à ")), qPrintable(lines[0]));
  QVERIFY2(lines[0].contains(kTimeOfDay), qPrintable(lines[0]));
  QVERIFY2(lines[1].startsWith(QStringLiteral("Compression terminée à ")), qPrintable(lines[1]));
  QVERIFY2(lines[1].contains(kTimeOfDay), qPrintable(lines[1]));
  // Read before CodecMessage compresses to the same path again, so the size is that of the
  // window's own output.
  const QByteArray packed = ReadFile(compressed);
  QVERIFY(packed.size() < content.size());
  QCOMPARE(lines[2], CodecMessage(true, original, compressed));

  // Without the original on disk, the content compared later can only come from the decompression.
  QVERIFY(QFile::remove(original));
  driver.Then([&](QWidget* modal) {
    // The one dialog reopens in the folder of the last chosen file.
    QFileDialog* dialog = AsFileDialog(modal);
    QVERIFY(dialog != nullptr);
    // Canonical paths are compared because the temporary folder may be reached through a symbolic
    // link.
    QCOMPARE(QDir(dialog->directory()).canonicalPath(), QDir(dir_->path()).canonicalPath());
    Choose(modal, compressed);
  });
  QTest::mouseClick(Button("DecompressButton"), Qt::LeftButton);
  QVERIFY(driver.AllDone());
  QCOMPARE(driver.Unexpected(), QStringList());
  QCOMPARE(DisplayLine()->text(), compressed);
  // Has to come before the CodecMessage call at the end, which writes this same file again.
  QCOMPARE(ReadFile(original), content);
  lines = LogLines();
  QCOMPARE(lines.size(), 3);
  QVERIFY2(lines[0].startsWith(QStringLiteral("Décompression commencée à ")), qPrintable(lines[0]));
  QVERIFY2(lines[0].contains(kTimeOfDay), qPrintable(lines[0]));
  QVERIFY2(lines[1].startsWith(QStringLiteral("Décompression terminée à ")), qPrintable(lines[1]));
  QVERIFY2(lines[1].contains(kTimeOfDay), qPrintable(lines[1]));
  QCOMPARE(lines[2], CodecMessage(false, compressed, original));
}

void TestZepControl::cancelChangesNothing_data() {
  QTest::addColumn<QString>("button");
  QTest::newRow("compression") << "CompressButton";
  QTest::newRow("decompression") << "DecompressButton";
}

void TestZepControl::cancelChangesNothing() {
  QFETCH(QString, button);
  WriteFile(InDir(QStringLiteral("a.txt")), "abc");
  WriteFile(InDir(QStringLiteral("b.hfm")), "abc");
  // Only the names of the files are recorded: this finds a file added or removed, not one whose
  // content changed.
  const QStringList before = QDir(dir_->path()).entryList(QDir::Files);
  SeedState();
  ModalDriver driver;
  driver.Then([&](QWidget* modal) {
    auto* dialog = AsFileDialog(modal);
    QVERIFY(dialog != nullptr);
    dialog->setDirectory(dir_->path());
    // A name is typed before cancelling, so the test fails if the program takes the name from a
    // dialog that was not accepted.
    dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->setText(QStringLiteral("b.hfm"));
    Cancel(modal);
  });
  QTest::mouseClick(Button(qPrintable(button)), Qt::LeftButton);
  QVERIFY(driver.AllDone());
  QCOMPARE(driver.Unexpected(), QStringList());
  QCOMPARE(DisplayLine()->text(), QStringLiteral("/avant/commande.txt"));
  QCOMPARE(LogLines(), (QStringList{"ligne 1", "ligne 2", "ligne 3"}));
  QCOMPARE(QDir(dir_->path()).entryList(QDir::Files), before);
}

void TestZepControl::refusedNames_data() {
  QTest::addColumn<QString>("existing");  // file made first, relative to the test folder
  QTest::addColumn<QString>("typed");     // typed into the dialog; "@" stands for the folder
  QTest::addColumn<QString>("message");
  const QString extension = QString::fromUtf8(hfm::text::kBadExtensionRefusal);
  const QString name = QString::fromUtf8(hfm::text::kBadNameRefusal);
  // This row and the next hold the extension check to exact case: only lower-case "hfm" is
  // accepted.
  QTest::newRow("capitals") << "archive.HFM"
                            << "@/archive.HFM" << extension;
  QTest::newRow("mixed case") << "archive.Hfm"
                              << "@/archive.Hfm" << extension;
  QTest::newRow("no dot") << "archive"
                          << "@/archive" << extension;
  // The last dot of the whole path lies in the folder name, so a search for it finds no real
  // extension.
  QTest::newRow("dot in a folder name") << "dossier.d/archive"
                                        << "@/dossier.d/archive" << extension;
  // ".hfm" inside the name is not enough; what follows the last dot decides.
  QTest::newRow("hfm then more") << "archive.hfm.txt"
                                 << "@/archive.hfm.txt" << extension;
  // The last "." among the first four characters of the path.
  QTest::newRow("dot fourth") << ""
                              << "/ab.hfm" << name;
  // Counted from 1, the dot of "/.hfm" is second and that of "/ab.hfm" above is fourth. Both have
  // the right extension, so only the name message can explain the refusal.
  QTest::newRow("dot second") << ""
                              << "/.hfm" << name;
  // The dot is third and the extension is wrong. The extension message is expected, which fixes
  // the order of the two checks.
  QTest::newRow("fails both") << ""
                              << "/a.x" << extension;
}

void TestZepControl::refusedNames() {
  QFETCH(QString, existing);
  QFETCH(QString, typed);
  QFETCH(QString, message);
  // The rows with no file to make use paths directly under the root folder. Nothing is created
  // there, and the expected refusal comes from the form of the name alone.
  if (!existing.isEmpty()) {
    // Only the "dossier.d" row needs a new folder; for the others this is the test folder itself,
    // and mkpath succeeds on one that exists.
    QVERIFY(QDir(dir_->path()).mkpath(QFileInfo(InDir(existing)).path()));
    WriteFile(InDir(existing), "pas un fichier compressé");
  }
  typed.replace(u'@', dir_->path());
  const QStringList before = QDir(dir_->path()).entryList(QDir::Files);
  SeedState();

  BoxSeen box;
  ModalDriver driver;
  // One click brings up two windows in turn, the file dialog and then the error box, so two
  // actions are queued in that order.
  driver.Then([&](QWidget* modal) { Choose(modal, typed); }).Then(ReadBox(&box));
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

void TestZepControl::codecFailureLogsThreeLines_data() {
  QTest::addColumn<QString>("button");
  QTest::addColumn<QString>("existing");  // made first; empty content unless noted
  QTest::addColumn<QByteArray>("content");
  QTest::addColumn<QString>("typed");
  QTest::addColumn<QString>("path");     // expected in the path field
  QTest::addColumn<QString>("message");  // empty: whatever the codec says
  QTest::newRow("empty input") << "CompressButton"
                               << "vide.txt" << QByteArray() << "vide.txt"
                               << "vide.txt"
                               << "Fichier d'entrée vide : pas de compression effectuée";
  QTest::newRow("missing input") << "CompressButton"
                                 << "" << QByteArray() << "absent.txt"
                                 << "absent.txt"
                                 << "Ouverture du fichier d'entrée en lecture impossible";
  QTest::newRow("not compressed") << "DecompressButton"
                                  << "faux.hfm" << QByteArray("ceci n'est pas un fichier compressé")
                                  << "faux.hfm"
                                  << "faux.hfm"
                                  << "";
  // A bare name that matches no file gains ".hfm". refusedNames has the contrasting case, where
  // "archive" exists and is expected to stay bare.
  QTest::newRow("default extension") << "DecompressButton"
                                     << "" << QByteArray() << "absent"
                                     << "absent.hfm"
                                     << "Ouverture du fichier d'entrée en lecture impossible";
}

void TestZepControl::codecFailureLogsThreeLines() {
  QFETCH(QString, button);
  QFETCH(QString, existing);
  QFETCH(QByteArray, content);
  QFETCH(QString, typed);
  QFETCH(QString, path);
  QFETCH(QString, message);
  if (!existing.isEmpty()) WriteFile(InDir(existing), content);
  SeedState();

  ModalDriver driver;
  driver.Then([&](QWidget* modal) { Choose(modal, InDir(typed)); });
  QTest::mouseClick(Button(qPrintable(button)), Qt::LeftButton);
  QVERIFY(driver.AllDone());
  QCOMPARE(driver.Unexpected(), QStringList());  // no box
  QCOMPARE(DisplayLine()->text(), InDir(path));
  const QStringList lines = LogLines();
  // The seeded log also has three lines, so the count alone proves nothing; the prefixes checked
  // next show that the old text was replaced.
  QCOMPARE(lines.size(), 3);
  const bool compress = button == u"CompressButton";
  QVERIFY(lines[0].startsWith(compress ? QStringLiteral("Compression commencée à ")
                                       : QStringLiteral("Décompression commencée à ")));
  QVERIFY(lines[1].startsWith(compress ? QStringLiteral("Compression terminée à ")
                                       : QStringLiteral("Décompression terminée à ")));
  // Only the "not compressed" row leaves the message open. The codec is then run on the same
  // input, with the output name cut by four characters: "faux.hfm" gives "faux".
  if (message.isEmpty()) {
    const QString input = InDir(path);
    message =
        CodecMessage(compress, input, compress ? input + QStringLiteral(".hfm") : input.chopped(4));
    QVERIFY(!message.isEmpty());
  }
  QCOMPARE(lines[2], message);
}

void TestZepControl::exceptionFromHandlerShowsBoxAndLoopGoesOn() {
  const QString big = InDir(QStringLiteral("gros.bin"));
  WriteFile(big, QByteArray(kBigFile, 'z'));
  const QString small = InDir(QStringLiteral("petit.txt"));
  WriteFile(small, "abracadabra");

  BoxSeen box;
  ModalDriver driver;
  // The limit is lowered inside the first action, when the dialog is already open, and is set to
  // half the file size: a buffer for the whole 8 MiB file fails while smaller requests pass.
  driver
      .Then([&](QWidget* modal) {
        // From here on the codec cannot get its input buffer.
        g_fail_allocations_from = kBigFile / 2;
        Choose(modal, big);
      })
      .Then([&](QWidget* modal) {
        // Lifted before the box is read, and the second compression further down needs normal
        // memory again.
        g_fail_allocations_from = std::numeric_limits<std::size_t>::max();
        ReadBox (&box)(modal);
      });
  // The exception cuts off delivery of the mouse event, so Qt Test warns that the widget did not
  // accept it. The expectation must be set before the click, and the test fails if the warning
  // never comes.
  QTest::ignoreMessage(QtWarningMsg, QRegularExpression("not accepted by receiving widget"));
  QTest::mouseClick(Button("CompressButton"), Qt::LeftButton);
  QVERIFY(driver.AllDone());
  QCOMPARE(driver.Unexpected(), QStringList());
  QCOMPARE(box.text, QString::fromUtf8(hfm::text::kOutOfMemory));
  QCOMPARE(box.title, QCoreApplication::applicationName());
  QCOMPARE(box.icon, QMessageBox::Critical);
  // The handler stopped inside the codec: the start line stays, alone.
  QCOMPARE(DisplayLine()->text(), big);
  // An empty log would also count as one line, so the check of the text that follows is what
  // proves the start line.
  QCOMPARE(LogLines().size(), 1);
  QVERIFY(LogLines()[0].startsWith(QStringLiteral("Compression commencée à ")));

  // The same window and driver are used again, to show that the failed command left the window
  // able to run another.
  driver.Then([&](QWidget* modal) { Choose(modal, small); });
  QTest::mouseClick(Button("CompressButton"), Qt::LeftButton);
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
  // Any event sent to the object throws a copy of error_, with the exact type T, out of event()
  // and into the application's delivery code.
  bool event(QEvent*) override { throw error_; }

 private:
  T error_;
};
}  // namespace

void TestZepControl::escapingExceptionsAreShown_data() {
  QTest::addColumn<bool>("outOfMemory");
  QTest::addColumn<QString>("message");
  // The accented letters check that the text of the exception is read as UTF-8, the encoding
  // toStdString() gives it.
  QTest::newRow("runtime_error") << false << "Panne simulée à l'écriture";
  QTest::newRow("bad_alloc") << true << QString::fromUtf8(hfm::text::kOutOfMemory);
}

void TestZepControl::escapingExceptionsAreShown() {
  QFETCH(bool, outOfMemory);
  QFETCH(QString, message);
  std::unique_ptr<QObject> thrower;
  if (outOfMemory) {
    thrower = std::make_unique<Thrower<std::bad_alloc>>(std::bad_alloc());
  } else {
    thrower =
        std::make_unique<Thrower<std::runtime_error>>(std::runtime_error(message.toStdString()));
  }
  BoxSeen box;
  ModalDriver driver;
  // Queued before the event is sent, because the box opens inside sendEvent, which returns only
  // once the driver has closed it.
  driver.Then(ReadBox(&box));
  QEvent event(QEvent::User);
  // The event counts as not handled after the exception, hence false; the exception itself must
  // not reach this line.
  QCOMPARE(QCoreApplication::sendEvent(thrower.get(), &event), false);
  QVERIFY(driver.AllDone());
  QCOMPARE(box.text, message);
  QCOMPARE(box.icon, QMessageBox::Critical);
  QCOMPARE(box.buttons, 1);
  // Events still flow.
  QTimer fired;
  QSignalSpy spy(&fired, &QTimer::timeout);
  // A timer of 0 ms fires as soon as the event loop runs, so the one-second wait is only an upper
  // bound for a loop that no longer works.
  fired.start(0);
  QVERIFY(spy.wait(1000));
}

void TestZepControl::timeToStr_data() {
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
  // The zone has to go together with its brackets; an empty "()" left behind would be a failure.
  QTest::newRow("Basque, zone in brackets") << "eu_ES"
                                            << "14:05:09";
  // "h", "min" and "s" are literal text in this locale's pattern, not fields, and must survive the
  // removal of the zone.
  QTest::newRow("quoted letters kept") << "fr_CA"
                                       << "14 h 05 min 09 s";
}

void TestZepControl::timeToStr() {
  QFETCH(QString, locale);
  QFETCH(QString, expected);
  QCOMPARE(hfm::ui::TimeToStr(QTime(14, 5, 9), QLocale(locale)), expected);
}

void TestZepControl::timeToStrDropsTimeZoneInEveryLocale() {
  const QTime time(14, 5, 9);
  // With language, script and territory all left open, this returns the whole set of locales Qt
  // knows.
  const QList<QLocale> locales =
      QLocale::matchingLocales(QLocale::AnyLanguage, QLocale::AnyScript, QLocale::AnyTerritory);
  for (const QLocale& locale : locales) {
    const QString text = hfm::ui::TimeToStr(time, locale);
    // The zone as this locale itself would write it, so the search below looks for the right text
    // in each language.
    const QString zone = locale.toString(time, QStringLiteral("t"));
    QVERIFY2(!text.isEmpty(), qPrintable(locale.name()));
    // These are the traces a removed zone could leave: a space at either end, a final comma, empty
    // brackets. front() and back() need a text that is not empty, which the check above ensures by
    // returning.
    QVERIFY2(!text.front().isSpace() && !text.back().isSpace() && text.back() != u',' &&
                 !text.contains(QStringLiteral("()")) && !text.contains(QStringLiteral("[]")),
             qPrintable(locale.name() + QStringLiteral(": ") + text));
    // An empty zone is skipped because contains() is true for an empty string and would fail the
    // locale for nothing.
    if (!zone.isEmpty())
      QVERIFY2(!text.contains(zone), qPrintable(locale.name() + QStringLiteral(": ") + text));
  }
}

int main(int argc, char** argv) {
  // Takes the place of QTEST_MAIN, which would create a plain QApplication without the exception
  // handling under test. It is built before the test object and so outlives it, as widgets
  // require.
  hfm::ui::Application application(argc, argv);
  TestZepControl test;
  return QTest::qExec(&test, argc, argv);
}

#include "tst_zep_control.moc"
