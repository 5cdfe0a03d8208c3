// SPDX-License-Identifier: MIT
// A thread for libarchive's work on disk. libarchive resolves names from
// the working folder and may change it for deep paths, and turns names into
// UTF-8 by the locale's character set: the thread gets a working folder and
// umask of its own, so that the window's other threads never see them
// move, and UTF-8 names whatever the process's locale.
#ifndef ZEP_ARCHIVE_WORKER_H_
#define ZEP_ARCHIVE_WORKER_H_

#include <exception>
#include <functional>
#include <thread>

namespace hfm::archive {

class Worker {
 public:
  // Starts `work` on the new thread; its argument is 0, or the errno that
  // kept the thread from having a working folder of its own (it must then
  // not change it).
  explicit Worker(std::function<void(int isolation_error)> work);
  // Waits for the thread.
  ~Worker();
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;

  // Waits for the thread, then rethrows what escaped `work`.
  void Join();

 private:
  std::exception_ptr error_;
  std::thread thread_;
};

}  // namespace hfm::archive

#endif  // ZEP_ARCHIVE_WORKER_H_
