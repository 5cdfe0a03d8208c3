// SPDX-License-Identifier: MIT
#include "archive/worker.h"

#include <locale.h>
#include <sched.h>

#include <cerrno>
#include <utility>

namespace hfm::archive {
namespace {

// The thread's character set is UTF-8 while it lives.
class Utf8Names {
 public:
  // uselocale affects the calling thread alone. When newlocale fails, the thread keeps the locale
  // it had.
  Utf8Names() : locale_(newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr))) {
    if (locale_ != static_cast<locale_t>(nullptr)) uselocale(locale_);
  }
  ~Utf8Names() {
    if (locale_ == static_cast<locale_t>(nullptr)) return;
    // A locale still in use must not be freed, so the thread leaves it first.
    uselocale(LC_GLOBAL_LOCALE);
    freelocale(locale_);
  }
  Utf8Names(const Utf8Names&) = delete;
  Utf8Names& operator=(const Utf8Names&) = delete;

 private:
  locale_t locale_;
};

}  // namespace

// error_ is declared before thread_, so it is already constructed when the new thread may write
// it.
Worker::Worker(std::function<void(int isolation_error)> work)
    : thread_([this, work = std::move(work)] {
        // An exception leaving a thread's function would end the process.
        try {
          const Utf8Names names;
          // The working folder and umask become this thread's alone.
          const int error = unshare(CLONE_FS) == 0 ? 0 : errno;
          work(error);
        } catch (...) {
          error_ = std::current_exception();
        }
      }) {}

Worker::~Worker() {
  if (thread_.joinable()) thread_.join();
}

void Worker::Join() {
  if (thread_.joinable()) thread_.join();
  // The join makes error_ safe to read without a lock; clearing it keeps a second Join from
  // rethrowing.
  if (error_) std::rethrow_exception(std::exchange(error_, nullptr));
}

}  // namespace hfm::archive
