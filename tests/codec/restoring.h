// SPDX-License-Identifier: MIT
// Compressed files restored for the tests, from a file and from a pipe
// that a thread fills, and streams compressed from a pipe.
#ifndef ZEP_TESTS_CODEC_RESTORING_H_
#define ZEP_TESTS_CODEC_RESTORING_H_

#include <signal.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <thread>
#include <utility>

#include "codec/huffman.h"
#include "test_support/temp_dir.h"

namespace hfm::testing {

struct Restored {
  bool ok;
  int status;
  Bytes bytes;
  std::vector<THuffman::Member> members;
};

inline Restored Restore(const TempDir& dir, const Bytes& file) {
  WriteFile(dir.File("in.hfm"), file);
  unlink(dir.File("out").c_str());
  THuffman h;
  const bool ok = h.Decompress(dir.File("in.hfm"), dir.File("out"));
  return {ok, h.GetStatus(), ok ? ReadFile(dir.File("out")) : Bytes{}, h.GetMembers()};
}

// Runs `use` on the path of a pipe's reading end while a thread writes
// `bytes` into it, and closes both ends once `use` is done.
template <class Use>
auto WithPipe(const Bytes& bytes, Use use) {
  // A writer left alone gets EPIPE, not a signal that ends the tests.
  signal(SIGPIPE, SIG_IGN);
  int ends[2];
  if (pipe(ends) != 0) ends[0] = ends[1] = -1;
  std::thread writer([&] {
    for (std::size_t at = 0; at < bytes.size();) {
      const ssize_t put = write(ends[1], bytes.data() + at, bytes.size() - at);
      if (put <= 0) break;
      at += static_cast<std::size_t>(put);
    }
    close(ends[1]);
  });
  auto result = use("/proc/self/fd/" + std::to_string(ends[0]));
  // An operation that stopped early leaves the writer nobody to write to.
  close(ends[0]);
  writer.join();
  return result;
}

inline Restored RestoreFromPipe(const TempDir& dir, const Bytes& file) {
  return WithPipe(file, [&](const std::string& path) {
    unlink(dir.File("piped").c_str());
    THuffman h;
    h.SetPipeInput(true);
    const bool ok = h.Decompress(path, dir.File("piped"));
    return Restored{ok, h.GetStatus(), ok ? ReadFile(dir.File("piped")) : Bytes{}, h.GetMembers()};
  });
}

}  // namespace hfm::testing

#endif  // ZEP_TESTS_CODEC_RESTORING_H_
