// SPDX-License-Identifier: MIT
#include "tests/ui/form_support.h"

#include <QApplication>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <QWidget>
#include <QtTest>
#include <cstdint>
#include <string>

#include "codec/huffman.h"

namespace hfm::testing {

// These helpers make files, get the codec's reference results, hold a running operation and drive
// dialogs by simulated input. Compressed chains WriteFile, CodecMessage and ReadFile in a folder
// of its own. A failed check here returns from the helper only, so the calling test goes on,
// already marked as failed.
void WriteFile(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  QVERIFY(file.open(QIODevice::WriteOnly));
  QCOMPARE(file.write(bytes), bytes.size());
}

QByteArray ReadFile(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QString CodecMessage(bool compress, const QString& input, const QString& output) {
  THuffman huffman;
  const std::string in = QFile::encodeName(input).toStdString();
  const std::string out = QFile::encodeName(output).toStdString();
  // The work is really done: Compressed reads the output file this leaves.
  compress ? huffman.Compress(in, out) : huffman.Decompress(in, out);
  return QString::fromStdString(huffman.GetResultMessage());
}

QByteArray Compressed(const QByteArray& plain) {
  QTemporaryDir dir;
  const QString input = dir.filePath(QStringLiteral("source.txt"));
  WriteFile(input, plain);
  CodecMessage(true, input, input + QStringLiteral(".hfm"));
  return ReadFile(input + QStringLiteral(".hfm"));
}

QString About(const QString& path, const QString& what) {
  return path + QStringLiteral(" : ") + what;
}

QByteArray Prose(int lines) {
  QByteArray content;
  for (int i = 0; i < lines; ++i) {
    content += "Le codage de Huffman, ligne " + QByteArray::number(i) + "\n";
  }
  return content;
}

void Gate::Install(hfm::ui::Operation* operation) {
  // The watcher keeps `this`, so the gate must outlive its use by the operation.
  operation->SetWatcher([this, operation](std::uint64_t, std::uint64_t) {
    // Counted before the wait, so Reached() turns true while the work is still held.
    reports_.fetch_add(1);
    while (!open_.load() && !operation->CancelRequested()) QThread::msleep(1);
    return true;
  });
}

QString Caption(const QAbstractButton* button) {
  // "&Yes" gives "Yes"; in "A && B" only the second "&" goes, giving "A & B".
  return QString(button->text()).remove(QRegularExpression(QStringLiteral("&(?!&)")));
}

void Press(QWidget* modal, const QString& caption) {
  QVERIFY(modal != nullptr);
  for (QAbstractButton* button : modal->findChildren<QAbstractButton*>()) {
    if (Caption(button) == caption && button->isVisible()) {
      QTest::mouseClick(button, Qt::LeftButton);
      return;
    }
  }
  QFAIL(qPrintable(QStringLiteral("no button ") + caption));
}

void KeyIn(QWidget* window, const QKeySequence& keys) {
  window->activateWindow();
  QTRY_COMPARE(QApplication::activeWindow(), window);
  QTest::keySequence(window, keys);
  // A mnemonic clicks its button a moment later.
  QTRY_VERIFY2(!window->isVisible(), qPrintable(keys.toString() + QStringLiteral(" left it open")));
}

}  // namespace hfm::testing
