// Files on Windows: the command line's names, the reader's files through
// handles, a pipe's slow data waited for so that a break ends the wait.
#include <windows.h>

#include <shellapi.h>

#include <string>
#include <vector>

#include "library/bytesource.h"
#include "library/codepage.h"
#include "library/commandline.h"
#include "library/files.h"
#include "library/terminal.h"
#include "library/windows/platform.h"

namespace library {
namespace {

// How often a read waiting on a pipe looks again for data.
constexpr DWORD pipePollMs = 10;

HANDLE handleOf(FileHandle file) { return reinterpret_cast<HANDLE>(file); }

// The command line's words, as the program sees them and as the file system
// takes them; they live as long as the process.
struct Words {
    std::vector<std::string> shown;
    std::vector<std::wstring> wide;
    std::vector<char*> pointers;
};
Words& words()
{
    static Words held;
    return held;
}

std::string cp866Of(const std::wstring& wide)
{
    std::string text;
    for (std::size_t i = 0; i < wide.size(); ++i) {
        char32_t c = wide[i];
        // A character beyond the basic plane is one '?', not two.
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < wide.size()) ++i;
        const int byte = c < 128 ? static_cast<int>(c) : cp866ByteOf(c);
        text += byte < 0 ? '?' : static_cast<char>(byte);
    }
    return text;
}

bool notThereByName(DWORD error)
{
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_ACCESS_DENIED:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_FILENAME_EXCED_RANGE:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_DIRECTORY:
    case ERROR_NOT_READY:
    case ERROR_INVALID_PARAMETER:
        return true;
    default:
        return false;
    }
}

} // namespace

CommandLine systemCommandLine(int argc, char** argv)
{
    Words& held = words();
    int count = 0;
    LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (wide == nullptr) return {argc, argv};
    for (int i = 0; i < count; ++i) held.wide.emplace_back(wide[i]);
    LocalFree(wide);
    // The program's own file, for the usage text, by its full path.
    wchar_t path[MAX_PATH + 1];
    DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    if (!held.wide.empty() && length > 0 && length < MAX_PATH) held.wide[0].assign(path, length);
    for (const std::wstring& word : held.wide) held.shown.push_back(cp866Of(word));
    for (std::string& word : held.shown) held.pointers.push_back(word.data());
    held.pointers.push_back(nullptr);
    return {static_cast<int>(held.shown.size()), held.pointers.data()};
}

namespace windows {

std::wstring wideName(const char* name)
{
    const Words& held = words();
    for (std::size_t i = 0; i < held.shown.size(); ++i)
        if (held.pointers[i] == name) return held.wide[i];
    std::wstring wide;
    for (const char* c = name; *c != '\0'; ++c) {
        auto byte = static_cast<unsigned char>(*c);
        wide += static_cast<wchar_t>(byte < 128 ? byte : byte == 255 ? 0xA0 : screenGlyphs[byte]);
    }
    return wide;
}

} // namespace windows

FileHandle openFile(const char* name, bool readWrite, FaultReport&, OpenFault& fault)
{
    const std::wstring wide = windows::wideName(name);
    // Shared every way: the contestant's program or the judge may still hold
    // the files, and the second open for writing must not be refused by the first.
    const DWORD sharing = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    const DWORD access = GENERIC_READ | (readWrite ? GENERIC_WRITE : 0);
    HANDLE file = CreateFileW(wide.c_str(), access, sharing, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) return reinterpret_cast<FileHandle>(file);
    DWORD error = GetLastError();
    // A folder opens for reading as on POSIX, and fails for writing there.
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    if (error == ERROR_ACCESS_DENIED && attributes != INVALID_FILE_ATTRIBUTES &&
        (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        if (!readWrite) {
            file = CreateFileW(wide.c_str(), GENERIC_READ, sharing, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
                               nullptr);
            if (file != INVALID_HANDLE_VALUE) return reinterpret_cast<FileHandle>(file);
        }
        fault = OpenFault::Machine;
        return noFile;
    }
    fault = notThereByName(error) ? OpenFault::NotThere : OpenFault::Machine;
    return noFile;
}

void closeFile(FileHandle file)
{
    if (file != noFile) CloseHandle(handleOf(file));
}

bool fileFacts(FileHandle file, std::int64_t& size, FileIdentity& identity)
{
    HANDLE handle = handleOf(file);
    size = 0;
    identity = {};
    if (GetFileType(handle) != FILE_TYPE_DISK) return true; // a pipe or a device: no length
    BY_HANDLE_FILE_INFORMATION information{};
    if (!GetFileInformationByHandle(handle, &information)) return false;
    size = (static_cast<std::int64_t>(information.nFileSizeHigh) << 32) | information.nFileSizeLow;
    identity = {information.dwVolumeSerialNumber,
                (static_cast<std::uint64_t>(information.nFileIndexHigh) << 32) | information.nFileIndexLow, true};
    return true;
}

std::int64_t fileOffset(FileHandle file)
{
    LARGE_INTEGER zero{}, at{};
    if (GetFileType(handleOf(file)) != FILE_TYPE_DISK || !SetFilePointerEx(handleOf(file), zero, &at, FILE_CURRENT))
        return -1;
    return at.QuadPart;
}

long readFileAt(FileHandle file, unsigned char* into, std::size_t count, std::int64_t offset)
{
    // A positioned read moves a synchronous handle's offset: it is put back.
    const std::int64_t back = fileOffset(file);
    if (back < 0) return -1;
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(static_cast<std::uint64_t>(offset) >> 32);
    DWORD got = 0;
    const bool read = ReadFile(handleOf(file), into, static_cast<DWORD>(count), &got, &at);
    const DWORD error = read ? 0 : GetLastError();
    LARGE_INTEGER restore{};
    restore.QuadPart = back;
    SetFilePointerEx(handleOf(file), restore, nullptr, FILE_BEGIN);
    if (!read) return error == ERROR_HANDLE_EOF ? 0 : -1;
    return static_cast<long>(got);
}

void FileSource::close()
{
    closeFile(descriptor_);
    descriptor_ = noFile;
}

void FileSource::reset(FileHandle file)
{
    descriptor_ = file;
    // A read of a pipe waits for its writer, and nothing but the writer ends
    // that wait: a pipe is read only when it holds data, so that a break
    // ends the wait.
    mayWait_ = GetFileType(handleOf(file)) == FILE_TYPE_PIPE;
}

long FileSource::read(unsigned char* into, std::size_t capacity)
{
    HANDLE handle = handleOf(descriptor_);
    DWORD wanted = static_cast<DWORD>(capacity);
    while (mayWait_) {
        DWORD waiting = 0;
        if (!PeekNamedPipe(handle, nullptr, 0, nullptr, &waiting, nullptr)) {
            if (GetLastError() == ERROR_BROKEN_PIPE) return 0;
            // A pipe that cannot be looked into (Wine's view of a Unix FIFO)
            // is read as it comes.
            mayWait_ = false;
            break;
        }
        if (waiting > 0) {
            if (waiting < wanted) wanted = waiting;
            break;
        }
        if (windows::waitForBreak(pipePollMs)) return interrupted;
    }
    DWORD got = 0;
    if (!ReadFile(handle, into, wanted, &got, nullptr)) {
        const DWORD error = GetLastError();
        return error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF ? 0 : -1;
    }
    return static_cast<long>(got);
}

} // namespace library
