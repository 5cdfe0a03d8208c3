// SPDX-License-Identifier: MIT
// One compression or decompression run on a worker thread, so the window
// keeps answering: progress and the end come back as queued signals, and a
// cancel request stops the codec at its next progress report. A folder goes
// into one ".tar.hfm" file and back through archive/folder_archive.h.
#ifndef ZEP_UI_OPERATION_H_
#define ZEP_UI_OPERATION_H_

#include <QObject>
#include <atomic>
#include <exception>
#include <string>
#include <thread>
#include <vector>

#include "codec/huffman.h"

namespace hfm::ui {

class Operation : public QObject {
  Q_OBJECT

 public:
  enum class Kind { kCompress, kDecompress, kCompressFolder, kRestoreFolder };

  explicit Operation(QObject* parent = nullptr);
  // Cancels a running operation and waits for its thread.
  ~Operation() override;

  // Runs one THuffman on a new thread. `replace_existing` lets it replace a
  // file that stands at the output path when it ends; off, such a file is
  // kept and the operation fails. REQUIRES: !Running().
  void Start(Kind kind, std::string input_path, std::string output_path, bool replace_existing);
  // True from Start() until Finished() has been handled (Join()).
  bool Running() const { return worker_.joinable(); }
  // Asks the codec to stop; safe from any thread. The operation still ends
  // with Finished(), its status then 15 unless it was already done.
  void Cancel() { cancel_.store(true, std::memory_order_relaxed); }
  // Cancel() was called since Start(); safe from any thread.
  bool CancelRequested() const { return cancel_.load(std::memory_order_relaxed); }
  // Waits for the thread. After it, the results below are those of the run.
  void Join();

  Kind kind() const { return kind_; }
  bool result() const { return result_; }
  // The codec's status: 0 on success, and for a folder whose failure was
  // not the codec's (its message says which); 15 after any cancel.
  std::int32_t status() const { return status_; }
  const std::string& message() const { return message_; }
  // The errno behind a failure, 0 when it has no system reason.
  int system_error() const { return system_error_; }
  // The output, a file or a restored folder, could not be made where it
  // was to go; system_error() says why.
  bool output_not_made() const { return output_not_made_; }
  // After a folder's compression: its special files, left out of the
  // archive, as the archive would have named them.
  const std::vector<std::string>& skipped() const { return skipped_; }
  // What escaped the codec (std::bad_alloc), or null.
  std::exception_ptr error() const { return error_; }

  // Called on the worker thread with every progress report before it is
  // passed on; returning false cancels. Lets tests slow an operation down.
  void SetWatcher(THuffman::Observer watcher) { watcher_ = std::move(watcher); }

 signals:
  // The share of the work done, 0 to 100, sent when it changes.
  void Progress(int percent);
  // The codec has returned; call Join() to read the results.
  void Finished();

 private:
  void Run(std::string input_path, std::string output_path, bool replace_existing);

  std::thread worker_;
  std::atomic<bool> cancel_{false};
  THuffman::Observer watcher_;
  Kind kind_ = Kind::kCompress;
  bool result_ = false;
  std::int32_t status_ = 0;
  int system_error_ = 0;
  bool output_not_made_ = false;
  std::string message_;
  std::vector<std::string> skipped_;
  std::exception_ptr error_;
};

}  // namespace hfm::ui

#endif  // ZEP_UI_OPERATION_H_
