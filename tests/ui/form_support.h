// SPDX-License-Identifier: MIT
// What the window's Qt Test suites share: files on disk, the codec's own
// word on them, a gate that holds the work mid-way, and pressing a dialog's
// button by its caption.
#ifndef ZEP_TESTS_UI_FORM_SUPPORT_H_
#define ZEP_TESTS_UI_FORM_SUPPORT_H_

#include <QAbstractButton>
#include <QByteArray>
#include <QKeySequence>
#include <QString>
#include <atomic>

#include "ui/operation.h"

namespace hfm::testing {

// How long an operation of a few MiB may take on a loaded machine (ms).
inline constexpr int kWorkTimeout = 60000;

void WriteFile(const QString& path, const QByteArray& bytes);
// The file's bytes, or empty when it cannot be read.
QByteArray ReadFile(const QString& path);
// The codec's own message for an operation, to compare with the log.
QString CodecMessage(bool compress, const QString& input, const QString& output);
// `plain` as the codec compresses it.
QByteArray Compressed(const QByteArray& plain);
// The log's line about one file: "NAME : what".
QString About(const QString& path, const QString& what);
// Text-like bytes, enough for the codec to report progress many times.
QByteArray Prose(int lines);

// Holds the worker at the codec's progress reports until opened, or until
// the operation is asked to stop: the test acts while the work is surely
// under way, without timing anything.
class Gate {
 public:
  void Install(hfm::ui::Operation* operation);
  bool Reached() const { return reports_.load() > 0; }
  void Open() { open_.store(true); }

 private:
  std::atomic<int> reports_{0};
  std::atomic<bool> open_{false};
};

// A button's caption as shown, without the "&" that marks its mnemonic.
QString Caption(const QAbstractButton* button);
// Presses the shown button of the dialog `modal` that reads `caption`.
void Press(QWidget* modal, const QString& caption);
// Types `keys` into the dialog `window` once it is the active window, as
// shortcuts and mnemonics need (the headless platform does not always make
// a shown dialog active by itself), and fails unless they close it.
void KeyIn(QWidget* window, const QKeySequence& keys);

}  // namespace hfm::testing

#endif  // ZEP_TESTS_UI_FORM_SUPPORT_H_
