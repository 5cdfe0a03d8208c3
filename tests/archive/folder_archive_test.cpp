// SPDX-License-Identifier: MIT
#include "archive/folder_archive.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <new>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "archive/messages.h"
#include "codec/huffman.h"
#include "codec/messages.h"
#include "test_support/scratch_mount.h"
#include "test_support/text_like.h"
#include "tests/archive/archive_fixture.h"

// Allocations of a MiB or more fail with std::bad_alloc on every thread but
// the test's while set: the extraction's own thread runs out of memory.
namespace {
std::atomic<bool> g_fail_other_threads{false};
std::thread::id g_test_thread;

void* Allocate(std::size_t size) {
  if (size >= (std::size_t{1} << 20) && g_fail_other_threads.load() &&
      std::this_thread::get_id() != g_test_thread) {
    throw std::bad_alloc();
  }
  if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
  throw std::bad_alloc();
}
}  // namespace

void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t) noexcept { std::free(block); }

namespace {

namespace fs = std::filesystem;
using hfm::archive::Failure;
using hfm::archive::Options;
using hfm::archive::Result;
using hfm::archive::Rule;
using hfm::testing::ArchiveTest;
using hfm::testing::Listing;
using hfm::testing::Names;
using hfm::testing::TarEntry;

void Write(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

void SetTime(const std::string& path, long seconds, long nanoseconds) {
  const timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// A tree with what a user's folder holds: sub-folders, empty ones, links,
// accented and long names, private files and folders, a hard link.
void MakeTree(const std::string& root) {
  fs::create_directories(root + "/sous-dossier/plus bas");
  fs::create_directories(root + "/vide");
  fs::create_directories(root + "/été/à côté");
  Write(root + "/notes.txt", "des notes\n");
  Write(root + "/sous-dossier/plus bas/données.bin", std::string("\0\1\2\3\xff", 5));
  Write(root + "/été/Ça va ?.txt", "oui\n");
  Write(root + "/vide.txt", "");
  Write(root + "/privé", "secret\n");
  chmod((root + "/privé").c_str(), 0600);
  Write(root + "/exécutable", "#!/bin/sh\n");
  chmod((root + "/exécutable").c_str(), 0755);
  Write(root + "/" + std::string(255 - 4, 'n') + ".txt", "long\n");
  std::string deep = root;
  for (int i = 0; i < 20; ++i) deep += "/" + std::string(60, static_cast<char>('a' + i));
  fs::create_directories(deep);
  Write(deep + "/fond.txt", "au fond\n");
  fs::create_symlink("sous-dossier/plus bas/données.bin", root + "/lien");
  fs::create_symlink("/nulle/part", root + "/lien-cassé");
  fs::create_hard_link(root + "/notes.txt", root + "/sous-dossier/notes-bis.txt");
  fs::create_directories(root + "/privé-dossier");
  Write(root + "/privé-dossier/x", "x");
  chmod((root + "/privé-dossier").c_str(), 0700);
  // Times to the nanosecond, folders last so that nothing moves them.
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_symlink() || !entry.is_directory()) {
      SetTime(entry.path().string(), 1500000000, 123456789);
    }
  }
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_directory() && !entry.is_symlink()) {
      SetTime(entry.path().string(), 1400000000, 987654321);
    }
  }
  SetTime(root, 1300000000, 5);
}

Options Quiet() { return Options{}; }

class FolderArchiveTest : public ArchiveTest {
 protected:
  std::string Tree() const { return File("Photos"); }
  std::string Archive() const { return File("Photos.tar.hfm"); }

  // Compresses the tree, keeps its listing and removes it.
  std::vector<std::string> CompressAndRemove(const Options& options = Quiet()) {
    const std::vector<std::string> before = Listing(Tree());
    const Result result = hfm::archive::CompressFolder(Tree(), Archive(), options);
    EXPECT_TRUE(result.ok) << result.message;
    fs::remove_all(Tree());
    return before;
  }
};

TEST_F(FolderArchiveTest, TreeRoundTripsWithNamesModesAndTimes) {
  MakeTree(Tree());
  // A private folder gives a private archive.
  chmod(Tree().c_str(), 0700);
  fs::copy(Tree(), File("copy"), fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  const std::vector<std::string> before = CompressAndRemove();
  EXPECT_EQ(Names(dir_.path()), (std::vector<std::string>{"Photos.tar.hfm", "copy"}));
  struct stat st;
  ASSERT_EQ(stat(Archive().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);

  const Result result = hfm::archive::RestoreFolder(Archive(), Tree(), Quiet());
  ASSERT_TRUE(result.ok) << result.message;
  EXPECT_EQ(Listing(Tree()), before);
  EXPECT_EQ(
      std::system(("diff -r --no-dereference '" + File("copy") + "' '" + Tree() + "'").c_str()), 0);
  // Hard links come back as links.
  EXPECT_TRUE(fs::equivalent(Tree() + "/notes.txt", Tree() + "/sous-dossier/notes-bis.txt"));
  EXPECT_EQ(result.message, hfm::archive::RestoredMessage(result.entries, result.bytes));
  EXPECT_EQ(Names(dir_.path()), (std::vector<std::string>{"Photos", "Photos.tar.hfm", "copy"}));
}

// The archive is a plain tar under the codec: hfm -d gives it, tar lists it.
TEST_F(FolderArchiveTest, ArchiveIsAPaxTarNamedAfterTheFolder) {
  MakeTree(Tree());
  chmod(Tree().c_str(), 0755);
  CompressAndRemove();
  struct stat st;
  ASSERT_EQ(stat(Archive().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  THuffman codec;
  ASSERT_TRUE(codec.Decompress(Archive(), File("Photos.tar"))) << codec.GetResultMessage();
  ASSERT_EQ(codec.GetMembers().size(), 1u);
  const std::vector<std::uint8_t>& header = codec.GetMembers()[0].header;
  // The stored name, after HeaderSize, Version, OriginalSize, NameLength.
  EXPECT_EQ(std::string(header.begin() + 9, header.begin() + 9 + header[8]), "Photos.tar");
  const std::string listed = File("listed");
  ASSERT_EQ(std::system(
                ("tar --quoting-style=literal -tf '" + File("Photos.tar") + "' > '" + listed + "'")
                    .c_str()),
            0);
  std::ifstream in(listed);
  std::vector<std::string> names;
  for (std::string line; std::getline(in, line);) names.push_back(line);
  ASSERT_FALSE(names.empty());
  EXPECT_EQ(names.front(), "Photos/");
  for (const std::string& name : names) EXPECT_EQ(name.rfind("Photos/", 0), 0u) << name;
  EXPECT_NE(std::find(names.begin(), names.end(), "Photos/été/Ça va ?.txt"), names.end());
}

// Names as a user types them, from the working folder: the archive and
// its scratch file go beside the folder, the restore beside the archive.
TEST_F(FolderArchiveTest, RelativeNamesWorkFromTheWorkingFolder) {
  fs::create_directories(Tree() + "/sous");
  Write(Tree() + "/sous/a.txt", "a\n");
  hfm::testing::GiveToUser(dir_.path().string());
  // As a user, who may write nowhere but here.
  EXPECT_EQ(hfm::testing::AsUser([this] {
              if (chdir(fs::path(Tree()).parent_path().c_str()) != 0) return 3;
              const std::string archive = hfm::archive::ArchiveName("Photos/");
              if (archive != "Photos.tar.hfm" || !hfm::archive::IsFolderArchive(archive)) return 4;
              if (!hfm::archive::CompressFolder("Photos/", archive, Quiet()).ok) return 5;
              if (rename("Photos", "Ancien") != 0) return 6;
              const std::string folder = hfm::archive::FolderName(archive);
              return hfm::archive::RestoreFolder(archive, folder, Quiet()).ok ? 0 : 7;
            }),
            0);
  EXPECT_EQ(Names(dir_.path()), (std::vector<std::string>{"Ancien", "Photos", "Photos.tar.hfm"}));
  EXPECT_EQ(Listing(File("Ancien")), Listing(Tree()));
}

TEST(FolderArchiveNamesTest, ArchivesEndInTarHfmAfterAName) {
  EXPECT_EQ(hfm::archive::ArchiveName("/a/Photos"), "/a/Photos.tar.hfm");
  EXPECT_EQ(hfm::archive::ArchiveName("/a/Photos//"), "/a/Photos.tar.hfm");
  EXPECT_TRUE(hfm::archive::IsFolderArchive("/a/x.tar.hfm"));
  EXPECT_FALSE(hfm::archive::IsFolderArchive("/a/.tar.hfm"));
  // A folder "." or ".." is the folder beside the archive or above it.
  EXPECT_FALSE(hfm::archive::IsFolderArchive("/a/..tar.hfm"));
  EXPECT_FALSE(hfm::archive::IsFolderArchive("...tar.hfm"));
  EXPECT_TRUE(hfm::archive::IsFolderArchive("/a/....tar.hfm"));
  EXPECT_FALSE(hfm::archive::IsFolderArchive("/a/x.tar.HFM"));
  EXPECT_FALSE(hfm::archive::IsFolderArchive("/a/x.hfm"));
  EXPECT_FALSE(hfm::archive::IsFolderArchive("/a.tar.hfm/x"));
  EXPECT_EQ(hfm::archive::FolderName("/a/x.tar.hfm"), "/a/x");
}

TEST_F(FolderArchiveTest, LargeFileRoundTrips) {
  fs::create_directories(Tree() + "/grand");
  const std::string big = Tree() + "/grand/fichier.txt";
  {
    std::ofstream out(big, std::ios::binary);
    const hfm::testing::Bytes piece = hfm::testing::TextLike(std::size_t{1} << 20, 7);
    for (int i = 0; i < 300; ++i) {
      out.write(reinterpret_cast<const char*>(piece.data()),
                static_cast<std::streamsize>(piece.size() - static_cast<std::size_t>(i)));
    }
  }
  const std::string copy = File("copie.txt");
  fs::copy_file(big, copy);
  const std::vector<std::string> before = CompressAndRemove();
  const Result result = hfm::archive::RestoreFolder(Archive(), Tree(), Quiet());
  ASSERT_TRUE(result.ok) << result.message;
  EXPECT_EQ(Listing(Tree()), before);
  EXPECT_EQ(std::system(("cmp -s '" + copy + "' '" + big + "'").c_str()), 0);
}

// Special files are left out with their names; the rest round-trips.
TEST_F(FolderArchiveTest, SpecialFilesAreLeftOutAndNamed) {
  fs::create_directories(Tree() + "/tubes");
  Write(Tree() + "/gardé.txt", "gardé\n");
  ASSERT_EQ(mkfifo((Tree() + "/tubes/fifo").c_str(), 0644), 0);
  const Result result = hfm::archive::CompressFolder(Tree(), Archive(), Quiet());
  ASSERT_TRUE(result.ok) << result.message;
  EXPECT_EQ(result.skipped, (std::vector<std::string>{"Photos/tubes/fifo"}));
  fs::remove_all(Tree());
  ASSERT_TRUE(hfm::archive::RestoreFolder(Archive(), Tree(), Quiet()).ok);
  EXPECT_EQ(Names(Tree()), (std::vector<std::string>{"gardé.txt", "tubes"}));
  EXPECT_TRUE(fs::is_empty(Tree() + "/tubes"));
}

// A name or link target with a control byte, which the restore refuses,
// fails the compression, naming the entry: no archive that cannot come back.
TEST_F(FolderArchiveTest, NamesWithAControlByteFailTheCompression) {
  const struct {
    const char* name;
    const char* folder;  // in the test's folder
    const char* file;    // in `folder`, made with "a.txt"
    const char* link;    // a link "l" in `folder` to this, unless null
    const char* entry;
  } rows[] = {
      {"file", "Photos", "retour\nà la ligne", nullptr, "Photos/retour\nà la ligne"},
      {"folder_inside", "Photos/tab\tici", "f", nullptr, "Photos/tab\tici"},
      {"link_target", "Photos", "f", "cible\x1b[31m", "Photos/l"},
      {"the_folder_itself", "Photos\x7f", "f", nullptr, "Photos\x7f"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    fs::remove_all(dir_.path() / "Photos");
    fs::remove_all(dir_.path() / "Photos\x7f");
    const std::string folder = File(row.folder);
    fs::create_directories(folder);
    Write(folder + "/a.txt", "a\n");
    Write(folder + "/" + row.file, "b\n");
    if (row.link != nullptr) fs::create_symlink(row.link, folder + "/l");
    const std::string top =
        File(std::string(row.folder).substr(0, std::string(row.folder).find('/')));
    const Result result = hfm::archive::CompressFolder(top, top + ".tar.hfm", Quiet());
    EXPECT_EQ(result.failure, Failure::kUnrestorable);
    EXPECT_EQ(result.entry, row.entry);
    EXPECT_EQ(result.message, "« " + hfm::Escaped(row.entry) +
                                  " » a un caractère de contrôle dans son nom ou sa cible : "
                                  "l'archive ne pourrait pas être restaurée");
    EXPECT_FALSE(fs::exists(top + ".tar.hfm"));
    EXPECT_EQ(Names(dir_.path()).size(), 1u);
  }
}

// What a user cannot read fails the whole compression, naming it, and
// leaves no archive at all.
TEST_F(FolderArchiveTest, UnreadableEntryFailsTheCompressionAndLeavesNothing) {
  fs::create_directories(Tree() + "/fermé");
  Write(Tree() + "/a.txt", "a\n");
  Write(Tree() + "/secret.txt", "b\n");
  Write(Tree() + "/fermé/x", "c\n");
  const struct {
    const char* name;
    const char* path;
  } rows[] = {{"file", "secret.txt"}, {"folder", "fermé"}};
  hfm::testing::GiveToUser(dir_.path().string());
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string closed = Tree() + "/" + row.path;
    chmod(closed.c_str(), 0);
    EXPECT_EQ(hfm::testing::AsUser([&] {
                const Result result = hfm::archive::CompressFolder(Tree(), Archive(), Quiet());
                const std::string entry = std::string("Photos/") + row.path;
                const bool named = result.failure == Failure::kUnreadable &&
                                   result.entry == entry && result.system_error == EACCES &&
                                   result.message == "Lecture de « " + entry + " » impossible";
                return result.ok ? 1 : named ? 0 : 2;
              }),
              0);
    chmod(closed.c_str(), 0755);
    EXPECT_EQ(Names(dir_.path()), (std::vector<std::string>{"Photos"}));
  }
}

// A file cut or grown while it is read fails the compression: the tar
// would hold neither the old file nor the new.
TEST_F(FolderArchiveTest, FileChangedWhileReadFailsTheCompression) {
  fs::create_directories(Tree());
  const std::string file = Tree() + "/changeant";
  const hfm::testing::Bytes text = hfm::testing::TextLike(std::size_t{3} << 20, 1);
  for (bool cut : {true, false}) {
    SCOPED_TRACE(cut ? "cut" : "grown");
    hfm::testing::WriteFile(file, text);
    Options options;
    bool changed = false;
    options.observer = [&](std::uint64_t done, std::uint64_t total) {
      // Once the first MiB is read, before the codec's passes.
      if (!changed && done > 0 && done < total / 3) {
        changed = true;
        if (cut) {
          fs::resize_file(file, std::size_t{1} << 20);
        } else {
          std::ofstream(file, std::ios::app) << "more";
        }
      }
      return true;
    };
    const Result result = hfm::archive::CompressFolder(Tree(), Archive(), options);
    EXPECT_TRUE(changed);
    EXPECT_EQ(result.failure, Failure::kChanged);
    EXPECT_EQ(result.entry, "Photos/changeant");
    EXPECT_EQ(result.message, "« Photos/changeant » a changé pendant la compression");
    EXPECT_EQ(Names(dir_.path()), (std::vector<std::string>{"Photos"}));
  }
}

// A cancel while the folder is read, or while the codec packs it, or
// while it is restored, leaves what was there before and nothing else.
TEST_F(FolderArchiveTest, CancelInEitherDirectionLeavesNothing) {
  fs::create_directories(Tree());
  const hfm::testing::Bytes text = hfm::testing::TextLike(std::size_t{8} << 20, 3);
  for (int i = 0; i < 4; ++i) {
    std::ofstream(Tree() + "/f" + std::to_string(i), std::ios::binary)
        .write(reinterpret_cast<const char*>(text.data()),
               static_cast<std::streamsize>(text.size()));
  }
  const std::vector<std::string> names = {"Photos"};
  const struct {
    const char* name;
    double at;  // the share of the work done when the cancel comes
  } rows[] = {{"reading", 0.1}, {"packing", 0.8}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Options options;
    options.observer = [&row](std::uint64_t done, std::uint64_t total) {
      return static_cast<double>(done) < row.at * static_cast<double>(total);
    };
    const Result result = hfm::archive::CompressFolder(Tree(), Archive(), options);
    EXPECT_EQ(result.failure, Failure::kCancelled);
    EXPECT_EQ(result.codec_status, hfm::Status::kCancelled);
    EXPECT_EQ(result.message, "Opération annulée");
    EXPECT_EQ(Names(dir_.path()), names);
  }
  ASSERT_TRUE(hfm::archive::CompressFolder(Tree(), Archive(), Quiet()).ok);
  for (double at : {0.0, 0.5}) {
    SCOPED_TRACE(at);
    Options options;
    options.observer = [at](std::uint64_t done, std::uint64_t total) {
      return static_cast<double>(done) <= at * static_cast<double>(total);
    };
    const Result result = hfm::archive::RestoreFolder(Archive(), File("Restauré"), options);
    EXPECT_EQ(result.failure, Failure::kCancelled);
    EXPECT_EQ(Names(dir_.path()), (std::vector<std::string>{"Photos", "Photos.tar.hfm"}));
  }
}

// Progress never goes back and ends at its total, both ways.
TEST_F(FolderArchiveTest, ProgressGrowsToItsTotal) {
  fs::create_directories(Tree() + "/a");
  const hfm::testing::Bytes text = hfm::testing::TextLike(std::size_t{3} << 20, 5);
  std::ofstream(Tree() + "/a/f", std::ios::binary)
      .write(reinterpret_cast<const char*>(text.data()), static_cast<std::streamsize>(text.size()));
  for (bool compress : {true, false}) {
    SCOPED_TRACE(compress ? "compress" : "restore");
    std::vector<std::pair<std::uint64_t, std::uint64_t>> seen;
    Options options;
    options.observer = [&seen](std::uint64_t done, std::uint64_t total) {
      seen.emplace_back(done, total);
      return true;
    };
    const Result result = compress ? hfm::archive::CompressFolder(Tree(), Archive(), options)
                                   : hfm::archive::RestoreFolder(Archive(), File("b"), options);
    ASSERT_TRUE(result.ok) << result.message;
    ASSERT_GE(seen.size(), 3u);
    for (std::size_t i = 1; i < seen.size(); ++i) {
      EXPECT_GE(seen[i].first, seen[i - 1].first);
      EXPECT_LE(seen[i].first, seen[i].second);
    }
    EXPECT_EQ(seen.back().first, seen.back().second);
    if (compress) {
      EXPECT_EQ(seen.back().second, 3 * text.size());
    }
  }
}

// An output that exists is replaced only when allowed, and then as a whole:
// nothing of the older folder is merged into the new one.
TEST_F(FolderArchiveTest, ExistingOutputsAreKeptOrReplacedWhole) {
  fs::create_directories(Tree());
  Write(Tree() + "/nouveau.txt", "nouveau\n");
  Options keep;
  keep.replace_existing = false;
  Write(Archive(), "older");
  Result result = hfm::archive::CompressFolder(Tree(), Archive(), keep);
  EXPECT_EQ(result.failure, Failure::kCodec);
  EXPECT_EQ(result.system_error, EEXIST);
  EXPECT_EQ(hfm::testing::ReadFile(Archive()), hfm::testing::ToBytes("older"));
  ASSERT_TRUE(hfm::archive::CompressFolder(Tree(), Archive(), Quiet()).ok);

  const std::string out = File("Sortie");
  fs::create_directories(out + "/ancien");
  Write(out + "/ancien/vieux.txt", "vieux\n");
  chmod((out + "/ancien").c_str(), 0555);
  result = hfm::archive::RestoreFolder(Archive(), out, keep);
  EXPECT_EQ(result.failure, Failure::kOutputFailed);
  EXPECT_EQ(result.system_error, EEXIST);
  EXPECT_EQ(Names(out), (std::vector<std::string>{"ancien"}));
  result = hfm::archive::RestoreFolder(Archive(), out, Quiet());
  ASSERT_TRUE(result.ok) << result.message;
  EXPECT_EQ(Names(out), (std::vector<std::string>{"nouveau.txt"}));
  // A file in the folder's place is replaced by the folder.
  fs::remove_all(out);
  Write(out, "un fichier");
  ASSERT_TRUE(hfm::archive::RestoreFolder(Archive(), out, Quiet()).ok);
  EXPECT_EQ(Names(out), (std::vector<std::string>{"nouveau.txt"}));
  EXPECT_EQ(Names(dir_.path()), (std::vector<std::string>{"Photos", "Photos.tar.hfm", "Sortie"}));
}

// A tar whose entries lie in no one top folder gives them as the folder's
// contents; so does one of "./" (tar -C DIR .), even around one folder,
// whose mode and time go to the folder itself.
TEST_F(FolderArchiveTest, EntriesOutsideOneTopFolderBecomeTheFolder) {
  const mode_t mask = umask(022);
  umask(mask);
  const struct {
    const char* name;
    std::vector<TarEntry> entries;
    std::vector<std::string> names;  // in the restored folder
    mode_t mode;                     // the restored folder's
    bool archive_time;               // the folder has the archive's time
  } rows[] = {
      {"dot_and_files",
       {{"./", TarEntry::kFolder, "", "", 0750},
        {"./a.txt", TarEntry::kFile, "a\n"},
        {"./b/", TarEntry::kFolder, "", "", 0755},
        {"./b/c.txt", TarEntry::kFile, "c\n"}},
       {"a.txt", "b"},
       static_cast<mode_t>(0750 & ~mask),
       true},
      {"dot_and_one_folder",
       {{"./", TarEntry::kFolder, "", "", 0700}, {"./b/c.txt", TarEntry::kFile, "c\n"}},
       {"b"},
       static_cast<mode_t>(0700 & ~mask),
       true},
      {"loose_files",
       {{"a.txt", TarEntry::kFile, "a\n"}, {"b/c.txt", TarEntry::kFile, "c\n"}},
       {"a.txt", "b"},
       static_cast<mode_t>(0777 & ~mask),
       false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string folder = File(row.name);
    hfm::testing::MakeTar(folder + ".tar", row.entries);
    hfm::testing::CompressFile(folder + ".tar", folder + ".tar.hfm");
    const Result result = hfm::archive::RestoreFolder(folder + ".tar.hfm", folder, Quiet());
    ASSERT_TRUE(result.ok) << result.message;
    EXPECT_EQ(Names(folder), row.names);
    struct stat st;
    ASSERT_EQ(stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, row.mode);
    EXPECT_EQ(st.st_mtim.tv_sec == 1600000000, row.archive_time);
  }
}

// Set-id and sticky bits are dropped and modes go through the umask;
// owners come back as root only.
TEST_F(FolderArchiveTest, ModesAreLimitedAndOwnersKeptOnlyAsRoot) {
  hfm::testing::MakeTar(File("m.tar"), {{"m/", TarEntry::kFolder, "", "", 01777},
                                        {"m/setuid", TarEntry::kFile, "x", "", 04755},
                                        {"m/setgid", TarEntry::kFile, "x", "", 02775},
                                        {"m/open", TarEntry::kFile, "x", "", 0666}});
  hfm::testing::CompressFile(File("m.tar"), File("m.tar.hfm"));
  const mode_t mask = umask(027);
  const Result result = hfm::archive::RestoreFolder(File("m.tar.hfm"), File("m"), Quiet());
  umask(mask);
  ASSERT_TRUE(result.ok) << result.message;
  const struct {
    const char* name;
    mode_t mode;
  } rows[] = {{"", 0750}, {"/setuid", 0750}, {"/setgid", 0750}, {"/open", 0640}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    struct stat st;
    ASSERT_EQ(lstat((File("m") + row.name).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, row.mode);
  }
  if (geteuid() != 0) GTEST_SKIP() << "owners are restored by root only";
  fs::create_directories(Tree());
  Write(Tree() + "/à-lui", "x");
  ASSERT_EQ(chown((Tree() + "/à-lui").c_str(), 65534, 4343), 0);
  CompressAndRemove();
  ASSERT_TRUE(hfm::archive::RestoreFolder(Archive(), Tree(), Quiet()).ok);
  struct stat st;
  ASSERT_EQ(stat((Tree() + "/à-lui").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 65534u);
  EXPECT_EQ(st.st_gid, 4343u);
}

// A damaged archive, found only once the whole stream is decoded and its
// trailer read, and data that is no tar, leave no folder.
TEST_F(FolderArchiveTest, DamagedOrForeignArchivesLeaveNoFolder) {
  fs::create_directories(Tree());
  Write(Tree() + "/a.txt", "a\n");
  CompressAndRemove();
  hfm::testing::Bytes bytes = hfm::testing::ReadFile(Archive());
  bytes.back() ^= 1;  // the trailer's own hash
  hfm::testing::WriteFile(Archive(), bytes);
  Result result = hfm::archive::RestoreFolder(Archive(), Tree(), Quiet());
  EXPECT_EQ(result.failure, Failure::kCodec);
  EXPECT_EQ(result.codec_status, hfm::Status::kDamaged);
  EXPECT_EQ(Names(dir_.path()), (std::vector<std::string>{"Photos.tar.hfm"}));

  // Damage that garbles the tar's headers, well before the end: the
  // extraction fails first, on what the garbled bytes seem to be, but the
  // archive is damaged.
  fs::create_directories(Tree());
  for (int i = 0; i < 300; ++i) Write(Tree() + "/f" + std::to_string(i), std::to_string(i));
  const hfm::testing::Bytes text = hfm::testing::TextLike(std::size_t{8} << 20, 4);
  Write(Tree() + "/z", std::string(text.begin(), text.end()));
  CompressAndRemove();
  const hfm::testing::Bytes whole = hfm::testing::ReadFile(Archive());
  for (int share = 1; share < 6; ++share) {
    SCOPED_TRACE(share);
    bytes = whole;
    bytes[bytes.size() * static_cast<std::size_t>(share) / 200] ^= 0xFF;
    hfm::testing::WriteFile(Archive(), bytes);
    result = hfm::archive::RestoreFolder(Archive(), Tree(), Quiet());
    EXPECT_EQ(result.failure, Failure::kCodec) << result.message;
    EXPECT_EQ(result.codec_status, hfm::Status::kDamaged);
    EXPECT_EQ(Names(dir_.path()), (std::vector<std::string>{"Photos.tar.hfm"}));
  }

  Write(File("texte"), "pas une archive tar\n");
  hfm::testing::CompressFile(File("texte"), File("texte.tar.hfm"));
  result = hfm::archive::RestoreFolder(File("texte.tar.hfm"), File("t"), Quiet());
  EXPECT_EQ(result.failure, Failure::kBadTar);
  EXPECT_EQ(result.message, "Le fichier restauré n'est pas une archive tar complète");
  EXPECT_EQ(Names(dir_.path()),
            (std::vector<std::string>{"Photos.tar.hfm", "texte", "texte.tar.hfm"}));
}

// On file systems of their own (FAT through FUSE, ext4, xfs), a folder is
// compressed with no scratch file left behind, and restored whole or not
// at all; a refused archive leaves nothing.
class FileSystemsTest : public ::testing::TestWithParam<hfm::testing::ScratchKind> {
 protected:
  hfm::testing::ScratchMount mount_{GetParam()};
};

TEST_P(FileSystemsTest, FoldersRoundTripAndRefusalsLeaveNothing) {
  if (!mount_.mounted()) GTEST_SKIP() << mount_.skip_reason();
  const std::string tree = mount_.File("Dossier");
  const std::string root = fs::path(tree).parent_path().string();
  fs::remove_all(root + "/lost+found");
  fs::create_directories(tree + "/sous/plus bas");
  fs::create_directories(tree + "/vide");
  Write(tree + "/a.txt", "a\n");
  const hfm::testing::Bytes text = hfm::testing::TextLike(std::size_t{3} << 20, 4);
  hfm::testing::WriteFile(tree + "/sous/plus bas/texte", text);
  const std::vector<std::string> before = Listing(tree);
  const Result compressed = hfm::archive::CompressFolder(tree, tree + ".tar.hfm", Quiet());
  ASSERT_TRUE(compressed.ok) << compressed.message;
  fs::remove_all(tree);
  EXPECT_EQ(Names(root), (std::vector<std::string>{"Dossier.tar.hfm"}));
  const Result restored = hfm::archive::RestoreFolder(tree + ".tar.hfm", tree, Quiet());
  if (GetParam() == hfm::testing::ScratchKind::kFuseFat) {
    // fusefat loses what a renamed folder holds (mv loses it too): the
    // restore says so instead of leaving an empty folder.
    EXPECT_EQ(restored.failure, Failure::kOutputFailed);
    EXPECT_EQ(restored.system_error, EIO);
    EXPECT_EQ(Names(root), (std::vector<std::string>{"Dossier.tar.hfm"}));
    return;
  }
  ASSERT_TRUE(restored.ok) << restored.message;
  EXPECT_EQ(Listing(tree), before);

  hfm::testing::MakeTar(mount_.File("h.tar"), {{"x/", TarEntry::kFolder, "", "", 0755},
                                               {"x/../planted", TarEntry::kFile, "owned\n"}});
  hfm::testing::CompressFile(mount_.File("h.tar"), mount_.File("x.tar.hfm"));
  fs::remove(mount_.File("h.tar"));
  const Result refused =
      hfm::archive::RestoreFolder(mount_.File("x.tar.hfm"), mount_.File("x"), Quiet());
  EXPECT_EQ(refused.failure, Failure::kRefused);
  EXPECT_EQ(Names(root), (std::vector<std::string>{"Dossier", "Dossier.tar.hfm", "x.tar.hfm"}));
}

INSTANTIATE_TEST_SUITE_P(Kinds, FileSystemsTest,
                         ::testing::Values(hfm::testing::ScratchKind::kFuseFat,
                                           hfm::testing::ScratchKind::kExt4,
                                           hfm::testing::ScratchKind::kXfs),
                         [](const ::testing::TestParamInfo<hfm::testing::ScratchKind>& kind) {
                           return std::string(hfm::testing::Name(kind.param));
                         });

// A disk that fills up while a folder comes back fails the restore, naming
// the file, where libarchive only warns and would leave a file of zeros.
TEST_F(FolderArchiveTest, AFullDiskFailsTheRestoreAndLeavesNothing) {
  hfm::testing::ScratchMount small(hfm::testing::ScratchKind::kExt4, 16);
  if (!small.mounted()) GTEST_SKIP() << small.skip_reason();
  fs::create_directories(Tree());
  const hfm::testing::Bytes text = hfm::testing::TextLike(std::size_t{24} << 20, 6);
  hfm::testing::WriteFile(Tree() + "/grand", text);
  CompressAndRemove();
  const std::string root = fs::path(small.File("x")).parent_path().string();
  fs::remove_all(root + "/lost+found");
  const Result result = hfm::archive::RestoreFolder(Archive(), small.File("Photos"), Quiet());
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.failure, Failure::kWriteFailed);
  EXPECT_EQ(result.entry, "Photos/grand");
  EXPECT_EQ(result.system_error, ENOSPC);
  EXPECT_TRUE(Names(root).empty());
}

// Memory running out in the extraction leaves the restore as std::bad_alloc,
// the codec stopped rather than left writing into a full pipe, and no folder.
TEST_F(FolderArchiveTest, OutOfMemoryInTheExtractionLeavesNothing) {
  fs::create_directories(Tree());
  const hfm::testing::Bytes text = hfm::testing::TextLike(std::size_t{8} << 20, 2);
  hfm::testing::WriteFile(Tree() + "/texte", text);
  CompressAndRemove();
  g_test_thread = std::this_thread::get_id();
  g_fail_other_threads = true;
  EXPECT_THROW(hfm::archive::RestoreFolder(Archive(), Tree(), Quiet()), std::bad_alloc);
  g_fail_other_threads = false;
  EXPECT_EQ(Names(dir_.path()), (std::vector<std::string>{"Photos.tar.hfm"}));
  ASSERT_TRUE(hfm::archive::RestoreFolder(Archive(), Tree(), Quiet()).ok);
  EXPECT_EQ(hfm::testing::ReadFile(Tree() + "/texte"), text);
}

// Archives made to reach outside the folder each fail, name their entry,
// and leave nothing new anywhere.
struct HostileRow {
  const char* name;
  std::vector<TarEntry> entries;  // "VICTIM" stands for the outside folder
  Rule rule;
  std::string entry;
  // Bytes of a file after the entries: more than the pipe holds makes the
  // extraction stop the codec.
  std::size_t after = 0;
};

void PrintTo(const HostileRow& row, std::ostream* out) { *out << row.name; }

class HostileArchiveTest : public ArchiveTest, public ::testing::WithParamInterface<HostileRow> {};

TEST_P(HostileArchiveTest, FailsNamingTheEntryAndLeavesNothing) {
  const std::string victim = File("victime");
  fs::create_directories(victim);
  Write(victim + "/passwd", "original\n");
  std::vector<TarEntry> entries = GetParam().entries;
  const auto place = [&victim](std::string& text) {
    if (const std::size_t at = text.find("VICTIM"); at != std::string::npos) {
      text.replace(at, 6, victim);
    }
  };
  for (TarEntry& entry : entries) {
    place(entry.name);
    place(entry.link);
  }
  if (GetParam().after != 0) {
    const hfm::testing::Bytes text = hfm::testing::TextLike(GetParam().after, 9);
    entries.emplace_back("x/after", TarEntry::kFile, std::string(text.begin(), text.end()));
  }
  hfm::testing::MakeTar(File("h.tar"), entries);
  hfm::testing::CompressFile(File("h.tar"), File("x.tar.hfm"));
  fs::remove(File("h.tar"));
  const std::vector<std::string> outside = Listing(victim);

  const Result result = hfm::archive::RestoreFolder(File("x.tar.hfm"), File("x"), Quiet());
  std::string entry = GetParam().entry;
  place(entry);
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.failure, Failure::kRefused);
  EXPECT_EQ(result.rule, GetParam().rule);
  EXPECT_EQ(result.entry, entry);
  EXPECT_EQ(result.message.rfind("Archive refusée : « ", 0), 0u) << result.message;
  EXPECT_EQ(Listing(victim), outside);
  EXPECT_EQ(hfm::testing::ReadFile(victim + "/passwd"), hfm::testing::ToBytes("original\n"));
  EXPECT_EQ(Names(dir_.path()), (std::vector<std::string>{"victime", "x.tar.hfm"}));
}

const TarEntry kTop = {"x/", TarEntry::kFolder, "", "", 0755};

INSTANTIATE_TEST_SUITE_P(
    Rows, HostileArchiveTest,
    ::testing::Values(
        HostileRow{"absolute_path",
                   {kTop, {"VICTIM/planted", TarEntry::kFile, "owned\n"}},
                   Rule::kAbsolutePath,
                   "VICTIM/planted"},
        HostileRow{"parent_folder",
                   {kTop, {"x/../victime/planted", TarEntry::kFile, "owned\n"}},
                   Rule::kParentFolder,
                   "x/../victime/planted"},
        HostileRow{"file_through_a_link",
                   {kTop,
                    {"x/l", TarEntry::kSymbolicLink, "", "VICTIM"},
                    {"x/l/passwd", TarEntry::kFile, "owned\n"}},
                   Rule::kThroughLink,
                   "x/l/passwd"},
        HostileRow{"file_over_a_link",
                   {kTop,
                    {"x/l", TarEntry::kSymbolicLink, "", "VICTIM/passwd"},
                    {"x/l", TarEntry::kFile, "owned\n"}},
                   Rule::kDuplicate,
                   "x/l"},
        HostileRow{"hard_link_outside",
                   {kTop, {"x/h", TarEntry::kHardLink, "owned\n", "VICTIM/passwd"}},
                   Rule::kLinkOutside,
                   "x/h"},
        HostileRow{"hard_link_up",
                   {kTop, {"x/h", TarEntry::kHardLink, "", "x/../victime/passwd"}},
                   Rule::kLinkOutside,
                   "x/h"},
        HostileRow{"hard_link_to_a_link",
                   {kTop,
                    {"x/l", TarEntry::kSymbolicLink, "", "VICTIM/passwd"},
                    {"x/h", TarEntry::kHardLink, "owned\n", "x/l"}},
                   Rule::kLinkOutside,
                   "x/h"},
        HostileRow{
            "device_node", {kTop, {"x/null", TarEntry::kCharDevice}}, Rule::kSpecialFile, "x/null"},
        HostileRow{"device_node_before_much_more",
                   {kTop, {"x/null", TarEntry::kCharDevice}},
                   Rule::kSpecialFile,
                   "x/null",
                   std::size_t{32} << 20},
        HostileRow{"fifo", {kTop, {"x/tube", TarEntry::kFifo}}, Rule::kSpecialFile, "x/tube"},
        HostileRow{"control_byte",
                   {kTop, {"x/a\nb", TarEntry::kFile, "x"}},
                   Rule::kControlByte,
                   "x/a\nb"}),
    [](const ::testing::TestParamInfo<HostileRow>& row) { return std::string(row.param.name); });

}  // namespace
