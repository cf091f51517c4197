// Durable files: the Part-10 bytes appear under their name only once whole
// and flushed, a temporary is the only thing a writer ever leaves behind,
// a taken name is never overwritten unless asked, every failure says which
// step failed and why, and leftover temporaries are cleared unless their
// writer still lives.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "tests/coding/codec_fixture.h"
#include "tests/coding/file_size_limit.h"
#include "tests/support/process.h"
#include <dimsekit/coding/durable_file.h>

namespace dimsekit {

namespace {

// Each test gets its own fixture and so its own empty folder, which lets the tests count and
// compare everything in it without seeing what another test left.
class DurableFileTest : public ::testing::Test {
 protected:
  std::string dir = MakeTempDir("dimsekit_durable");
  TestCodec codec;

  void TearDown() override { std::filesystem::remove_all(dir); }

  // Lists every entry, links and FIFOs included. The iterator gives them in no set order, so they
  // are sorted to be compared as a whole vector.
  std::vector<std::string> Names() {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }
  Bytes Read(const std::string& name) {
    std::string content = ReadFile(dir + "/" + name);
    return Bytes(content.begin(), content.end());
  }
};

// Searching backwards from position 0 can match only at the start, so this is a prefix test that
// does not scan the rest of the name.
bool IsTemporary(const std::string& name) { return name.rfind(TemporaryFilePrefix, 0) == 0; }

// The caller owns the object and deletes it after Write, which empties it but does not free it.
DICOMObject* SmallObject(const char* patient = "DOE") {
  DICOMObject* object = new DICOMDataObject;
  object->Push(Text(0x0008, 0x0016, TypeUI, "1.2.840.10008.5.1.4.1.1.2"));
  object->Push(Text(0x0008, 0x0018, TypeUI, "1.2.3.4"));
  object->Push(Text(0x0010, 0x0010, TypePN, patient));
  return object;
}

// The meta group of SaveDICOMFile's format 3 with (0002,0016) after
// (0002,0013): 164 bytes after (0002,0000).
const Bytes KeptFile = Bytes(128, 0) +
                       Hex("\"DICM\""
                           "02 00 00 00 \"UL\" 04 00 A4 00 00 00"
                           "02 00 01 00 \"OB\" 00 00 02 00 00 00 00 01"
                           "02 00 02 00 \"UI\" 1A 00 \"1.2.840.10008.5.1.4.1.1.2\" 00"
                           "02 00 03 00 \"UI\" 08 00 \"1.2.3.4\" 00"
                           "02 00 10 00 \"UI\" 14 00 \"1.2.840.10008.1.2.1\" 00"
                           "02 00 12 00 \"UI\" 1C 00 \"1.2.999.7.4112.2.58.6093.17\" 00"
                           "02 00 13 00 \"SH\" 0C 00 \"1.4.16/WIN32\""
                           "02 00 16 00 \"AE\" 08 00 \"STORESCU\""
                           "08 00 16 00 \"UI\" 1A 00 \"1.2.840.10008.5.1.4.1.1.2\" 00"
                           "08 00 18 00 \"UI\" 08 00 \"1.2.3.4\" 00"
                           "10 00 10 00 \"PN\" 04 00 \"DOE\" 00");

}  // namespace

// Follows the two steps of a durable file: Write makes the complete temporary, then Place gives it
// its name. The bytes are compared before and after, so placing may change nothing but the name.
TEST_F(DurableFileTest, FileAppearsUnderItsNameOnlyWhenWholeWithTheMetaGroupGiven) {
  DurableFile file;
  DICOMObject* object = SmallObject();
  ASSERT_TRUE(file.Write(codec, dir.c_str(), object, "1.2.840.10008.1.2.1", "STORESCU"));
  EXPECT_EQ(object->Pop(), nullptr) << "writing drains the object";
  delete object;
  // Written and flushed, but only as a temporary.
  std::vector<std::string> names = Names();
  // The final name must not exist yet: anyone watching the folder would take a file under it for
  // complete.
  ASSERT_EQ(names.size(), 1u);
  EXPECT_TRUE(IsTemporary(names[0])) << names[0];
  EXPECT_EQ(Read(names[0]), KeptFile);

  ASSERT_EQ(file.Place("1.2.3.4", false), DurableFile::Placed);
  EXPECT_EQ(Names(), std::vector<std::string>{"1.2.3.4"});
  EXPECT_EQ(Read("1.2.3.4"), KeptFile);
  EXPECT_EQ(std::string(file.Path()), dir + "/1.2.3.4");
}

// Three writers want the same name: the first gets it, the second is refused and takes another,
// and the third replaces the first one's file.
TEST_F(DurableFileTest, TakenNameIsNeverOverwrittenUnlessReplacing) {
  DurableFile first;
  DICOMObject* object = SmallObject("FIRST");
  ASSERT_TRUE(first.Write(codec, dir.c_str(), object, "1.2.840.10008.1.2.1", nullptr));
  delete object;
  ASSERT_EQ(first.Place("same", false), DurableFile::Placed);
  const Bytes kept = Read("same");

  DurableFile second;
  object = SmallObject("SECOND");
  ASSERT_TRUE(second.Write(codec, dir.c_str(), object, "1.2.840.10008.1.2.1", nullptr));
  delete object;
  // NameTaken is not final: the writer keeps its temporary and Place can be called again with
  // another name, without encoding the object a second time. The object is drained by now, so a
  // second Write would have nothing to encode.
  EXPECT_EQ(second.Place("same", false), DurableFile::NameTaken);
  EXPECT_EQ(Read("same"), kept);
  EXPECT_EQ(Names().size(), 2u) << "the temporary waits for another name";
  ASSERT_EQ(second.Place("same_2", false), DurableFile::Placed);
  EXPECT_EQ(Names(), (std::vector<std::string>{"same", "same_2"}));

  DurableFile third;
  object = SmallObject("THIRD");
  ASSERT_TRUE(third.Write(codec, dir.c_str(), object, "1.2.840.10008.1.2.1", nullptr));
  delete object;
  ASSERT_EQ(third.Place("same", true), DurableFile::Placed);
  EXPECT_EQ(Names(), (std::vector<std::string>{"same", "same_2"}));
  // FIRST and THIRD are equally long, so the size alone would not show that the file was replaced;
  // the content does.
  EXPECT_NE(Read("same"), kept);
}

// Each failure is told by FailedStep together with Error, an errno value, and is provoked here at
// a different step: write, encode, create and finally Place.
TEST_F(DurableFileTest, FailureNamesItsStepAndReasonAndLeavesNothing) {
  // An object spanning several of the writer's chunks.
  auto large = [] {
    DICOMObject* object = SmallObject();
    object->Push(Element(0x0019, 0x1010, TypeOB, Bytes(100000, 0x5A)));
    return object;
  };
  // Limits are in bytes. With 0 the first write fails; 200 has room for the 132 bytes of preamble
  // and "DICM" but not for the whole file; 50000 runs out inside the 100000 byte value.
  struct Row {
    const char* name;
    rlim_t limit;
  } rows[] = {{"nothing fits", 0}, {"the preamble fits", 200}, {"a chunk is cut", 50000}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    DurableFile file;
    DICOMObject* object = large();
    bool written;
    {
      // The inner block confines the limit to this one call, so that it does not reach the checks
      // below or the next row.
      FileSizeLimit limit(row.limit);
      written = file.Write(codec, dir.c_str(), object, "1.2.840.10008.1.2.1", nullptr);
    }
    // A failed Write leaves the object with its caller too, so it is deleted on both outcomes.
    delete object;
    EXPECT_FALSE(written);
    EXPECT_STREQ(file.FailedStep, "write");
    EXPECT_EQ(file.Error, EFBIG);
    // The writer is still alive here, so it is the failed Write itself that removed the temporary,
    // not the destructor.
    EXPECT_TRUE(Names().empty());
  }

  DurableFile unknown;
  DICOMObject* object = SmallObject();
  {
    RecordedReports reports;
    // This UID names no transfer syntax, so the failure comes from the codec and not from the
    // system.
    EXPECT_FALSE(unknown.Write(codec, dir.c_str(), object, "1.2.3.4", nullptr));
  }
  delete object;
  EXPECT_STREQ(unknown.FailedStep, "encode");
  // No system call failed, so there is no errno to give; a caller has to look at FailedStep before
  // it explains Error.
  EXPECT_EQ(unknown.Error, 0);
  EXPECT_TRUE(Names().empty());

  DurableFile missing;
  object = SmallObject();
  // Write does not create the folder it is given; that is the work of PrepareFolder, which has to
  // come first.
  EXPECT_FALSE(missing.Write(codec, (dir + "/gone").c_str(), object, "1.2.840.10008.1.2.1", nullptr));
  delete object;
  EXPECT_STREQ(missing.FailedStep, "create");
  EXPECT_EQ(missing.Error, ENOENT);

  // A name that would leave the folder is refused, and the temporary goes.
  DurableFile escaping;
  object = SmallObject();
  ASSERT_TRUE(escaping.Write(codec, dir.c_str(), object, "1.2.840.10008.1.2.1", nullptr));
  delete object;
  EXPECT_EQ(escaping.Place("../outside", false), DurableFile::PlaceFailed);
  EXPECT_EQ(escaping.Error, EINVAL);
  EXPECT_TRUE(Names().empty());
  EXPECT_FALSE(std::filesystem::exists(dir + "/../outside"));
}

// The inner block ends the writer after a successful Write but without a Place, so the destructor
// has to remove the temporary. An early return in a caller therefore leaves no file behind.
TEST_F(DurableFileTest, DiscardedOrDestroyedWriterLeavesNothing) {
  {
    DurableFile file;
    DICOMObject* object = SmallObject();
    ASSERT_TRUE(file.Write(codec, dir.c_str(), object, "1.2.840.10008.1.2.1", nullptr));
    delete object;
    EXPECT_EQ(Names().size(), 1u);
  }
  EXPECT_TRUE(Names().empty());
}

// A temporary counts as left over when no lock is held on it, not by its age or name alone, so a
// clean-up can run while other writers are at work in the same folder.
TEST_F(DurableFileTest, LeftoversAreRemovedOnlyWhenNoWriterHoldsThem) {
  // One a writer holds (still writing), one left by a writer that ended
  // (no lock), and a file of the user's that merely looks alike.
  DurableFile living;
  DICOMObject* object = SmallObject();
  ASSERT_TRUE(living.Write(codec, dir.c_str(), object, "1.2.840.10008.1.2.1", nullptr));
  delete object;
  const std::string leftover = std::string(TemporaryFilePrefix) + "999999-1";
  ASSERT_TRUE(WriteFile(dir + "/" + leftover, "half a file"));
  ASSERT_TRUE(WriteFile(dir + "/dimsekit-incoming-notes", "mine"));
  // Only plain files are touched: a link (to a file outside) and a FIFO
  // with the prefix stay, and what the link names too.
  const std::string outside = MakeTempDir("dimsekit_durable") + "/target";
  ASSERT_TRUE(WriteFile(outside, "elsewhere"));
  ASSERT_EQ(symlink(outside.c_str(), (dir + "/" + TemporaryFilePrefix + "link").c_str()), 0);
  // Opening a FIFO for reading normally blocks until something writes to it, so a clean-up that
  // opened every matching name in the plain way could hang here.
  ASSERT_EQ(mkfifo((dir + "/" + TemporaryFilePrefix + "fifo").c_str(), 0600), 0);

  // Starts at a value the call cannot arrive at here, so the check below proves that the count was
  // set and not merely added to.
  unsigned removed = 99;
  EXPECT_EQ(RemoveLeftoverTemporaries(dir.c_str(), &removed), 0);
  EXPECT_EQ(removed, 1u);
  EXPECT_EQ(ReadFile(outside), "elsewhere");
  // This folder lies outside the fixture's own, so TearDown would not remove it.
  std::filesystem::remove_all(std::filesystem::path(outside).parent_path());
  std::vector<std::string> names = Names();
  // The four that stay are the living writer's temporary, the notes, the link and the FIFO.
  EXPECT_EQ(names.size(), 4u);
  EXPECT_EQ(std::count(names.begin(), names.end(), leftover), 0);
  // The living writer can still place its file, so the clean-up did not disturb its temporary.
  EXPECT_EQ(living.Place("kept", false), DurableFile::Placed);
}

// PrepareFolder returns 0 or the errno value that tells why the folder cannot be used. It creates
// missing levels, proves the folder writable with a probe file and clears leftovers, and may be
// called again on a folder that exists.
TEST_F(DurableFileTest, PrepareFolderCreatesProvesAndRefusesWithTheReason) {
  unsigned removed = 0;
  const std::string nested = dir + "/a/b/c";
  EXPECT_EQ(PrepareFolder(nested.c_str(), &removed), 0);
  EXPECT_TRUE(std::filesystem::is_directory(nested));
  EXPECT_TRUE(std::filesystem::is_empty(nested)) << "the probe file is gone again";
  ASSERT_TRUE(WriteFile(nested + "/" + TemporaryFilePrefix + "1-1", "left"));
  EXPECT_EQ(PrepareFolder(nested.c_str(), &removed), 0);
  EXPECT_EQ(removed, 1u);

  ASSERT_TRUE(WriteFile(dir + "/plain", "not a folder"));
  // The count is optional: null is accepted. A plain file is refused both as the folder itself and
  // as a level on the way to it.
  EXPECT_EQ(PrepareFolder((dir + "/plain").c_str(), nullptr), ENOTDIR);
  EXPECT_EQ(PrepareFolder((dir + "/plain/below").c_str(), nullptr), ENOTDIR);
  EXPECT_EQ(PrepareFolder("", nullptr), ENOENT);
  EXPECT_EQ(PrepareFolder(std::string(FilePathCapacity, 'x').c_str(), nullptr), ENAMETOOLONG);
  // The proc file system lets nobody create a folder, not even root, so this fails whoever runs
  // the tests. Only failure is checked, as the exact reason may vary.
  EXPECT_NE(PrepareFolder("/proc/self/no_folder_here", nullptr), 0);
}

}  // namespace dimsekit
