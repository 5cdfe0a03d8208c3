// SPDX-License-Identifier: MIT
#include "ui/operation.h"

#include "archive/folder_archive.h"
#include "codec/status.h"

namespace hfm::ui {

Operation::Operation(QObject* parent) : QObject(parent) {}

Operation::~Operation() {
  Cancel();
  Join();
}

void Operation::Start(Kind kind, std::string input_path, std::string output_path,
                      bool replace_existing) {
  kind_ = kind;
  result_ = false;
  status_ = 0;
  system_error_ = 0;
  output_not_made_ = false;
  message_.clear();
  skipped_.clear();
  error_ = nullptr;
  cancel_.store(false, std::memory_order_relaxed);
  worker_ = std::thread(&Operation::Run, this, std::move(input_path), std::move(output_path),
                        replace_existing);
}

void Operation::Join() {
  if (worker_.joinable()) worker_.join();
}

void Operation::Run(std::string input_path, std::string output_path, bool replace_existing) {
  // Only this thread touches the results until Join(), which orders them
  // before the window reads them.
  try {
    int shown = -1;
    const THuffman::Observer observer = [this, &shown](std::uint64_t done, std::uint64_t total) {
      if (watcher_ && !watcher_(done, total)) return false;
      const int percent = total == 0 ? 100 : static_cast<int>(done * 100 / total);
      // At most 101 signals whatever the file's size.
      if (percent != shown) {
        shown = percent;
        emit Progress(percent);
      }
      return !CancelRequested();
    };
    if (kind_ == Kind::kCompressFolder || kind_ == Kind::kRestoreFolder) {
      archive::Options options;
      options.observer = observer;
      options.replace_existing = replace_existing;
      const archive::Result folder = kind_ == Kind::kCompressFolder
                                         ? archive::CompressFolder(input_path, output_path, options)
                                         : archive::RestoreFolder(input_path, output_path, options);
      result_ = folder.ok;
      // kCancelled for a cancel in any step, which the window tells from a
      // failure.
      status_ = static_cast<std::int32_t>(folder.codec_status);
      system_error_ = folder.system_error;
      output_not_made_ = folder.failure == archive::Failure::kOutputFailed ||
                         folder.codec_status == Status::kCreateOutputFailed;
      message_ = folder.message;
      skipped_ = folder.skipped;
    } else {
      THuffman huffman;
      huffman.SetReplaceExisting(replace_existing);
      // Files the window writes carry their integrity trailer.
      huffman.SetIntegrityTrailer(true);
      huffman.SetObserver(observer);
      result_ = kind_ == Kind::kCompress ? huffman.Compress(input_path, output_path)
                                         : huffman.Decompress(input_path, output_path);
      status_ = huffman.GetStatus();
      system_error_ = huffman.GetSystemError();
      output_not_made_ = status_ == static_cast<std::int32_t>(Status::kCreateOutputFailed);
      message_ = huffman.GetResultMessage();
    }
  } catch (...) {
    // Shown on the window's thread, where uncaught exceptions are shown.
    error_ = std::current_exception();
  }
  emit Finished();
}

}  // namespace hfm::ui
