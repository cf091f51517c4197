// The peers file: title, host and port per line, comments and blank lines
// skipped; the first line that is not a peer is named with what is wrong.
#include <gtest/gtest.h>

#include <string>

#include <dimsekit/archive/archive_peers.h>

namespace dimsekit {

namespace {

TEST(ArchivePeers, ReadsTitleHostAndPortAndFindsByTitle) {
  ArchivePeers peers;
  ASSERT_TRUE(peers.Read("# destinations\n\nSTORE 127.0.0.1 11113\n  VIEWER\tviewer.lan  104  \n"));
  ASSERT_EQ(peers.Peers.size(), 2u);
  const ArchivePeer* viewer = peers.Find("VIEWER  ");
  ASSERT_TRUE(viewer);
  EXPECT_EQ(viewer->Host, "viewer.lan");
  EXPECT_EQ(viewer->Port, "104");
  EXPECT_TRUE(peers.Find("STORE"));
  EXPECT_FALSE(peers.Find("store")) << "AE titles are compared as they are";
  EXPECT_FALSE(peers.Find("OTHER"));
}

TEST(ArchivePeers, NamesTheFirstLineThatIsNotAPeer) {
  const struct {
    const char* Text;
    const char* Reason;
  } cases[] = {
      {"STORE 127.0.0.1\n", "line 1: no port"},
      {"# c\nSTORE\n", "line 2: no host"},
      {"STORE h 104 extra\n", "line 1: more than title, host and port"},
      {"A_TITLE_OF_17_CHAR h 104\n", "line 1: an AE title is 1 to 16 characters without a backslash"},
      {"STORE h 0\n", "line 1: the port is a number from 1 to 65535"},
      {"STORE h 65536\n", "line 1: the port is a number from 1 to 65535"},
      {"STORE h 1x\n", "line 1: the port is a number from 1 to 65535"},
      {"STORE h 104\nX\\Y h 1\n", "line 2: an AE title is 1 to 16 characters without a backslash"},
  };
  for (const auto& c : cases) {
    ArchivePeers peers;
    ASSERT_TRUE(peers.Read("OLD 127.0.0.1 104\n"));
    EXPECT_FALSE(peers.Read(c.Text)) << c.Text;
    EXPECT_EQ(peers.FailureReason(), c.Reason) << c.Text;
    // A file that is not one keeps no peer: neither its good lines nor the last file's.
    EXPECT_TRUE(peers.Peers.empty()) << c.Text;
    EXPECT_EQ(peers.Find("STORE"), nullptr) << c.Text;
  }
}

}  // namespace

}  // namespace dimsekit
