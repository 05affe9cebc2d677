/*
 * Asks the kernel for the type number of the filesystem that holds a path and looks it up in a
 * fixed table, so a type missing from the table counts as local. The SQLite journal asks before it
 * creates its file, so the path itself may not exist yet.
 */
#include "journal/networkfs.h"

#include <sys/vfs.h>

#include <cerrno>
#include <utility>

namespace journal {
namespace {

// The filesystems whose files other machines can open at the same time,
// by the type numbers of the kernel's statfs.
constexpr std::pair<long, const char*> networkKinds[] = {
    {0x6969, "NFS"},
    {0x517B, "SMB"},
    {0xFF534D42, "CIFS"},
    {0xFE534D42, "SMB2"},
    {0x65735546, "FUSE"},
    {0x01021997, "9P"},
    {0x5346414F, "AFS"},
    {0x6B414653, "AFS"},
    {0x00C36400, "Ceph"},
    {0x73757245, "Coda"},
    {0x564C, "NCP"},
    {0x01161970, "GFS2"},
    {0x7461636F, "OCFS2"},
    {0x0BD00BD0, "Lustre"},
    {0x47504653, "GPFS"},
    {0x20030528, "OrangeFS"},
};

} // namespace

std::optional<std::string> networkFilesystemName(long type)
{
    for (const auto& [kind, name] : networkKinds)
        if (kind == type) return name;
    return std::nullopt;
}

std::optional<std::string> networkFilesystemOf(const std::string& path)
{
    struct statfs about {};
    if (statfs(path.c_str(), &about) != 0) {
        // Only a missing file leads on to its folder; another failure, such as a denied search,
        // ends without a name.
        if (errno != ENOENT) return std::nullopt;
        std::string::size_type slash = path.rfind('/');
        // "j.db" gives ".", "/j.db" gives "/" and "a/b/j.db" gives "a/b"; without the root case,
        // "/j.db" would give an empty path, which statfs rejects.
        std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
        if (statfs(folder.c_str(), &about) != 0) return std::nullopt;
    }
    return networkFilesystemName(static_cast<long>(about.f_type));
}

} // namespace journal
