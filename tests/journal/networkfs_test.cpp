// Which filesystems count as shared between machines, for the journal file.
#include <gtest/gtest.h>

#include "journal/networkfs.h"

namespace {

TEST(NetworkFilesystem, KindsAreKnownByTheirStatfsType)
{
    // Rows with a null name are as needed as the others: they show that an ordinary disk or memory
    // filesystem is not reported as shared.
    struct Case {
        long type;
        const char* name; // nullptr: a local filesystem
    };
    const Case cases[] = {
        {0x6969, "NFS"},        {0x517B, "SMB"},     {0xFF534D42, "CIFS"}, {0xFE534D42, "SMB2"},
        {0x65735546, "FUSE"},   {0x01021997, "9P"},  {0x00C36400, "Ceph"}, {0xEF53, nullptr} /* ext4 */,
        {0x01021994, nullptr} /* tmpfs */, {0x9123683E, nullptr} /* btrfs */, {0x58465342, nullptr} /* xfs */,
        {0x794C7630, nullptr} /* overlayfs */,
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        std::optional<std::string> name = journal::networkFilesystemName(c.type);
        // A null name is checked apart because EXPECT_EQ could compare a string with a null
        // pointer.
        if (c.name == nullptr) EXPECT_FALSE(name);
        else EXPECT_EQ(name, c.name);
    }
}

TEST(NetworkFilesystem, ALocalFolderAndAFileNotYetMadeAreLocal)
{
    // Holds only where /tmp and the working folder are on local filesystems.
    EXPECT_FALSE(journal::networkFilesystemOf("/tmp"));
    EXPECT_FALSE(journal::networkFilesystemOf("/tmp/no-such-journal.sqlite"));
    EXPECT_FALSE(journal::networkFilesystemOf("relative-journal.sqlite"));
}

} // namespace
